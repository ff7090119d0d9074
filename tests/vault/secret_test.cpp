#include "vault/secret.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace bw {
namespace {

// Counts released secret blocks and those that still held a non-zero byte.
struct ReleaseLog {
  static inline std::size_t released = 0;
  static inline std::size_t dirty = 0;
  static void observe(const void* p, std::size_t n) {
    ++released;
    auto* b = static_cast<const unsigned char*>(p);
    if (std::any_of(b, b + n, [](unsigned char c) { return c != 0; })) ++dirty;
  }
};

class SecretRelease : public ::testing::Test {
 protected:
  void SetUp() override {
    ReleaseLog::released = ReleaseLog::dirty = 0;
    set_release_observer(&ReleaseLog::observe);
  }
  void TearDown() override { set_release_observer(nullptr); }
};

TEST_F(SecretRelease, StorageIsZeroOverItsWholeCapacity) {
  {
    SecretString s("correct horse battery staple");
    s.reserve(4096);               // capacity far beyond the length
    s.append(std::string(100, 'x'));
    SecretString copy = s;         // a copy is wiped too
    SecretString moved = std::move(copy);
    SecretBytes b(1000, 0xAB);
    b.resize(10);                  // the tail beyond the length still holds 0xAB
    SecretBytes grown(16, 0xCD);
    grown.resize(1 << 20, 0xEE);   // growth releases the first block
    SecretString short_text("ab"); // short texts use the same storage
  }
  EXPECT_GE(ReleaseLog::released, 5u);
  EXPECT_EQ(ReleaseLog::dirty, 0u);
}

TEST_F(SecretRelease, ExplicitWipeEmptiesAndReleases) {
  SecretString s("vault key of some length");
  SecretBytes b(64, 1);
  s.wipe();
  wipe(b);
  EXPECT_TRUE(s.empty());
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(b.capacity(), 0u);
  EXPECT_EQ(ReleaseLog::released, 2u);
  EXPECT_EQ(ReleaseLog::dirty, 0u);
}

TEST(Key32, WipeZeroesEveryByte) {
  Key32 k;
  std::memset(k.data(), 0x5A, k.size());
  k.wipe();
  EXPECT_TRUE(std::all_of(k.data(), k.data() + k.size(), [](auto c) { return c == 0; }));
}

}  // namespace
}  // namespace bw
