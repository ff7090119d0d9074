// Secret storage: zeroed over its capacity on release, out of core dumps, keys locked where allowed.
#include "base/secret.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

// The kernel's flags of the mapping that holds `p` ("dd": left out of core
// dumps, "lo": locked in memory).
std::vector<std::string> mapping_flags(const void* p) {
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  std::ifstream smaps("/proc/self/smaps");
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    unsigned long lo = 0, hi = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &lo, &hi) == 2 && line.find('-') < line.find(' ')) {
      inside = lo <= at && at < hi;
    } else if (inside && line.starts_with("VmFlags:")) {
      std::istringstream words(line.substr(8));
      std::vector<std::string> out;
      for (std::string w; words >> w;) out.push_back(w);
      return out;
    }
  }
  return {};
}

bool has_flag(const void* p, const std::string& flag) {
  auto flags = mapping_flags(p);
  return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

bool asan_build() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#endif
#endif
  return false;
}

TEST(SecretStorage, KeptOutOfCoreDumpsAndKeysLockedWhereAllowed) {
  Key32 key;
  EXPECT_TRUE(has_flag(key.data(), "dd"));
  // Locked when this process may lock a page at all (AddressSanitizer turns
  // mlock into nothing).
  void* probe = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(probe, MAP_FAILED);
  const bool may_lock = ::mlock(probe, 4096) == 0;
  ::munmap(probe, 4096);
  if (may_lock && !asan_build()) {
    EXPECT_TRUE(has_flag(key.data(), "lo"));
  }

  SecretString name("a name");
  SecretBytes mid(40000, 1), big(3 << 20, 2);
  for (const void* p : {static_cast<const void*>(name.data()), static_cast<const void*>(mid.data()),
                        static_cast<const void*>(big.data())}) {
    EXPECT_TRUE(has_flag(p, "dd"));
  }
}

// Blocks of every size class and beyond hold all their bytes, apart from each
// other, through reuse.
TEST(SecretStorage, BlocksOfEverySizeAreWholeAndApart) {
  const std::size_t sizes[] = {1, 15, 16, 17, 100, 2048, 4095, 4096, 65535, 65536, 65537, 1 << 20};
  for (int round = 0; round < 3; ++round) {
    std::vector<SecretBytes> blocks;
    for (std::size_t i = 0; i < std::size(sizes); ++i)
      for (int copy = 0; copy < 3; ++copy)
        blocks.emplace_back(sizes[i], static_cast<std::uint8_t>(i * 3 + copy + 1));
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      const auto want = static_cast<std::uint8_t>(b + 1);
      EXPECT_TRUE(std::all_of(blocks[b].begin(), blocks[b].end(), [&](std::uint8_t c) { return c == want; }))
          << sizes[b / 3];
    }
    std::vector<Key32> keys(300);  // more than one page of keys
    for (std::size_t k = 0; k < keys.size(); ++k) std::memset(keys[k].data(), int(k & 0xFF), Key32::kSize);
    for (std::size_t k = 0; k < keys.size(); ++k)
      EXPECT_EQ(keys[k].data()[31], static_cast<std::uint8_t>(k & 0xFF));
  }
}

// Under AddressSanitizer what the pools do not hand out is unaddressable: a
// block once released, and the slack of a block beyond the size asked for.
TEST(SecretStorageDeathTest, UseAfterReleaseAndOverrunAreReported) {
  if (!asan_build()) GTEST_SKIP() << "only AddressSanitizer sees a block's state";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto touch = [](const void* p) { (void)*static_cast<const volatile std::uint8_t*>(p); };
  // A small block, a mid-sized one, one of pages of its own (kept for reuse).
  for (std::size_t n : {std::size_t{24}, std::size_t{40000}, std::size_t{(3 << 20) + 100}}) {
    const std::uint8_t* gone;
    {
      SecretBytes b(n, 1);
      gone = b.data();
    }
    EXPECT_DEATH(touch(gone + n / 2), "use-after-poison") << n;
    SecretBytes live(n, 1);
    touch(live.data() + n - 1);
    EXPECT_DEATH(touch(live.data() + n), "use-after-poison") << n;
  }
  const std::uint8_t* key;
  {
    Key32 k;
    key = k.data();
  }
  EXPECT_DEATH(touch(key), "use-after-poison");
}

TEST(SecretStorage, ComparisonIsExact) {
  const SecretString a("Zm9vYmFyYmF6cXV4");
  EXPECT_TRUE(a == std::string_view("Zm9vYmFyYmF6cXV4"));
  EXPECT_TRUE(a == SecretString("Zm9vYmFyYmF6cXV4"));
  EXPECT_FALSE(a == std::string_view("Zm9vYmFyYmF6cXV5"));
  EXPECT_FALSE(a == std::string_view("Zm9vYmFyYmF6cXV"));
  EXPECT_FALSE(a == std::string_view(""));
  EXPECT_TRUE(SecretString() == std::string_view(""));
}

}  // namespace
}  // namespace bw
