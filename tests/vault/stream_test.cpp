// The blob stream: sizes, layout, every kind of damage, sinks and the two decrypt helpers.
#include "vault/stream.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "base/ids.h"
#include "test_util.h"

namespace bw {
namespace {

// Blob id used both to locate the blob file and as the associated data each segment is sealed
// with, so a different value on read must fail.
constexpr std::string_view kId = "0123456789abcdef0123456789abcdef";

class Stream : public ::testing::Test {
 protected:
  // Each test gets a fresh temporary directory, and its files subdirectory is made before any blob
  // is written.
  void SetUp() override { std::filesystem::create_directories(dir.path() / "files"); }

  std::filesystem::path blob() const { return blob_path(dir.path(), kId); }

  // Encrypts `plain` to the blob path. A failure is recorded as a test failure, and a default
  // StreamResult is returned so the test can go on to its other checks.
  StreamResult write(const std::vector<std::uint8_t>& plain, std::string_view aad = kId) {
    auto r = encrypt_stream(blob(), plain, key, aad);
    EXPECT_TRUE(r);
    return r ? *r : StreamResult{};
  }

  // Decrypts through the memory sink into a SecretBytes and passes on the stream's error
  // unchanged, so tests can compare it.
  Result<SecretBytes> read_back(std::string_view aad = kId) {
    SecretBytes out;
    auto d = decrypt_stream(blob(), Sink{&out, memory_sink_write, memory_sink_finish}, key, aad);
    if (!d) return d.error();
    return out;
  }

  // Writes `file` over the blob and reads it back. A successful read yields Error::browser, which
  // no test expects, so an undamaged decrypt fails every comparison with blob_corrupt.
  Error damaged_error(const std::vector<std::uint8_t>& file) {
    test::write_bytes(blob(), file);
    auto r = read_back();
    return r ? Error::browser /* "no error" stand-in */ : r.error();
  }

  test::TempDir dir;
  Key32 key = random_key();
};

Digest sha256(const std::vector<std::uint8_t>& b) {
  Digest d;
  SHA256(b.data(), b.size(), d.data());
  return d;
}

TEST_F(Stream, SizesAndRoundTrip) {
  // File size is 11 header bytes (4 magic, 7 prefix), plus the plaintext, plus 16 tag bytes per
  // segment. An empty plaintext gives 11+16=27, so one empty segment is still written.
  // kPieceSize-1 gives 1048602, so kPieceSize is 1048576. kPieceSize+1 needs two segments:
  // 11+1048577+32=1048620. 3*kPieceSize+5 needs four.
  const std::pair<std::size_t, std::size_t> sizes[] = {
      {0, 27}, {1, 28}, {kPieceSize - 1, 1048602}, {kPieceSize, 1048603}, {kPieceSize + 1, 1048620},
      {3 * kPieceSize + 5, 11 + 3 * kPieceSize + 5 + 4 * 16}};
  for (auto [n, file_size] : sizes) {
    auto plain = test::pattern(n, static_cast<std::uint32_t>(n));
    StreamResult w = write(plain);
    EXPECT_EQ(w.length, n);
    EXPECT_EQ(w.digest, sha256(plain));
    EXPECT_EQ(std::filesystem::file_size(blob()), file_size) << n;
    auto back = read_back();
    ASSERT_TRUE(back) << n;
    EXPECT_TRUE(std::equal(back->begin(), back->end(), plain.begin(), plain.end())) << n;

    // Both helpers read the same blob by id: the memory one is given n, the length the writer
    // reported, and the file one writes to a path in the temporary directory.
    auto mem = decrypt_blob_to_memory(dir.path(), kId, key, n);
    ASSERT_TRUE(mem);
    EXPECT_EQ(mem->size(), n);
    auto out = dir / "out.bin";
    ASSERT_TRUE(decrypt_blob_to_file(out, dir.path(), kId, key));
    EXPECT_EQ(test::read_bytes(out), plain);
  }
}

TEST_F(Stream, LayoutIsPrefixCounterAndLastFlag) {
  auto plain = test::pattern(kPieceSize + 1);
  write(plain);
  auto file = test::read_bytes(blob());
  ASSERT_EQ(std::string(file.begin(), file.begin() + 4), "BWF1");
  // Open each segment on its own with the nonce built by hand.
  const std::pair<std::size_t, std::size_t> segments[] = {{11, kSegmentSize}, {11 + kSegmentSize, 17}};
  for (std::uint32_t i = 0; i < 2; ++i) {
    // Nonce traced by hand: bytes 0..6 copy the file's 7-byte prefix and bytes 7..9 stay zero.
    // Byte 10 carries the segment counter, whose only non-zero byte is the low one while i is
    // below 2. Byte 11 is 1 only on the last segment.
    std::array<std::uint8_t, 12> nonce{};
    std::copy(file.begin() + 4, file.begin() + 11, nonce.begin());
    nonce[10] = static_cast<std::uint8_t>(i);
    nonce[11] = i == 1 ? 1 : 0;
    auto [off, len] = segments[i];
    std::vector<std::uint8_t> out(len - 16);
    ASSERT_TRUE(gcm_open(key, nonce, kId, std::span(file).subspan(off, len), out.data())) << i;
    EXPECT_TRUE(std::equal(out.begin(), out.end(), plain.begin() + static_cast<std::ptrdiff_t>(i * kPieceSize)));
  }
  // A full single segment carries the last flag itself: no empty segment follows.
  write(test::pattern(kPieceSize));
  // Exactly kPieceSize bytes fill one segment of kSegmentSize, so the file is the header plus that
  // segment.
  EXPECT_EQ(std::filesystem::file_size(blob()), 11 + kSegmentSize);
}

TEST_F(Stream, EmptyPlaintextReachesTheSinkOnceThenFinish) {
  // An empty plaintext still yields one segment. The reader hands it to the sink as a single
  // zero-length write, followed by exactly one finish, and returns the digest of no bytes.
  write({});
  struct Counter {
    int writes = 0, finishes = 0;
    std::size_t bytes = 0;
  } c;
  Sink sink{&c,
            [](void* ctx, std::span<const std::uint8_t> p) -> Status {
              auto* k = static_cast<Counter*>(ctx);
              ++k->writes;
              k->bytes += p.size();
              return {};
            },
            [](void* ctx) -> Status {
              ++static_cast<Counter*>(ctx)->finishes;
              return {};
            }};
  auto d = decrypt_stream(blob(), sink, key, kId);
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, sha256({}));
  EXPECT_EQ(c.writes, 1);
  EXPECT_EQ(c.bytes, 0u);
  EXPECT_EQ(c.finishes, 1);
}

TEST_F(Stream, EveryDamageIsCorrupt) {
  auto small = test::pattern(100);
  write(small);
  const auto good = test::read_bytes(blob());
  // Every proper prefix of the file must be refused, from zero bytes up to one byte short,
  // including cuts inside the header and inside the tag.
  for (std::size_t cut = 0; cut < good.size(); ++cut)
    EXPECT_EQ(damaged_error({good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut)}), Error::blob_corrupt)
        << cut;
  // Flips one bit in every seventh byte. Positions 4..10 hold the nonce prefix and are skipped
  // here.
  for (std::size_t pos = 0; pos < good.size(); pos += 7) {
    auto flipped = good;
    flipped[pos] ^= 0x20;
    if (pos >= 4 && pos < 11) continue;  // a changed prefix is caught below
    EXPECT_EQ(damaged_error(flipped), Error::blob_corrupt) << pos;
  }
  // Byte 6 lies in the prefix, so this changes the nonce of every segment.
  auto prefix = good;
  prefix[6] ^= 1;
  EXPECT_EQ(damaged_error(prefix), Error::blob_corrupt);
  // Adds one extra byte after a valid last segment.
  auto longer = good;
  longer.push_back(0);
  EXPECT_EQ(damaged_error(longer), Error::blob_corrupt);

  // Three segments: swapped, cut at a boundary, extended after a full last one.
  write(test::pattern(2 * kPieceSize + 10));
  const auto big = test::read_bytes(blob());
  auto swapped = big;
  // Segments 0 and 1 are both full size, so swapping them keeps the file length, but their
  // counters no longer match their positions.
  std::swap_ranges(swapped.begin() + 11, swapped.begin() + 11 + kSegmentSize, swapped.begin() + 11 + kSegmentSize);
  EXPECT_EQ(damaged_error(swapped), Error::blob_corrupt);
  // Keeps two whole segments and removes the third, so neither remaining segment carries the last
  // flag.
  EXPECT_EQ(damaged_error({big.begin(), big.begin() + 11 + 2 * kSegmentSize}), Error::blob_corrupt);
  write(test::pattern(kPieceSize));
  auto full = test::read_bytes(blob());
  // After a full segment that already has the last flag, 16 zero bytes look like an empty
  // segment's tag and must still be refused.
  full.insert(full.end(), 16, 0);
  EXPECT_EQ(damaged_error(full), Error::blob_corrupt);
}

TEST_F(Stream, HeaderAndAssociatedDataRefusals) {
  // An 11-byte file is magic plus prefix with no segment at all. Three bytes do not even complete
  // the magic.
  EXPECT_EQ(damaged_error({'B', 'W', 'F', '1', 1, 2, 3, 4, 5, 6, 7}), Error::blob_corrupt);  // header alone
  EXPECT_EQ(damaged_error({'B', 'W', 'F'}), Error::blob_corrupt);
  write(test::pattern(50));
  auto magic = test::read_bytes(blob());
  magic[0] = 'X';
  EXPECT_EQ(damaged_error(magic), Error::blob_corrupt);

  write(test::pattern(50));
  // The id with kThumbSuffix appended is different associated data, so a blob written under one
  // cannot be read under the other, in either direction.
  std::string thumb_aad = std::string(kId) + std::string(kThumbSuffix);
  EXPECT_EQ(read_back(thumb_aad).error(), Error::blob_corrupt);
  EXPECT_EQ(read_back("ffffffffffffffffffffffffffffffff").error(), Error::blob_corrupt);
  write(test::pattern(50), thumb_aad);
  EXPECT_EQ(read_back().error(), Error::blob_corrupt);
  EXPECT_TRUE(read_back(thumb_aad));

  // A removed blob is reported as blob_missing, not blob_corrupt, by both the stream and the
  // memory helper.
  std::filesystem::remove(blob());
  EXPECT_EQ(read_back().error(), Error::blob_missing);
  EXPECT_EQ(decrypt_blob_to_memory(dir.path(), kId, key, 0).error(), Error::blob_missing);
}

TEST_F(Stream, FreshPrefixEveryTimeAndPartialDeliveryBeforeDamage) {
  auto plain = test::pattern(3 * kPieceSize);
  write(plain);
  auto first = test::read_bytes(blob());
  write(plain);
  auto second = test::read_bytes(blob());
  // Each write draws a fresh prefix, so the same plaintext under the same key gives different
  // files.
  EXPECT_NE(first, second);

  // Offset 11 + 2*kSegmentSize + 5 falls inside the third segment. The first two segments decrypt
  // and reach the sink before the failure, so got holds 2*kPieceSize bytes, while the memory
  // helper reports only the error.
  second[11 + 2 * kSegmentSize + 5] ^= 1;  // segment 2
  test::write_bytes(blob(), second);
  SecretBytes got;
  auto d = decrypt_stream(blob(), Sink{&got, memory_sink_write, memory_sink_finish}, key, kId);
  EXPECT_EQ(d.error(), Error::blob_corrupt);
  EXPECT_EQ(got.size(), 2 * kPieceSize);
  EXPECT_EQ(decrypt_blob_to_memory(dir.path(), kId, key, plain.size()).error(), Error::blob_corrupt);
}

TEST_F(Stream, WriterReportsIoWhenTheOutputCannotBeCreated) {
  // A directory at the blob path makes opening the output fail, which the writer reports as
  // Error::io.
  std::filesystem::create_directories(blob());  // a directory where the file must go
  EXPECT_EQ(encrypt_stream(blob(), test::pattern(10), key, kId).error(), Error::io);
}

}  // namespace
}  // namespace bw
