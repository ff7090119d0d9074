// The blob stream's writer and reader. Each 1 MiB piece is hashed and sealed
// (or opened and hashed) in parts small enough to stay in the processor's cache.
#include "vault/stream.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "base/ids.h"
#include "platform/fs.h"
#include "vault/durable.h"

namespace bw {
namespace {

// The part of a piece that is hashed and sealed, or opened and hashed, before
// the next: the two passes over it then find it in the cache.
constexpr std::size_t kCachePart = 128 * 1024;

void hash_part(void* sha, std::span<const std::uint8_t> part) { static_cast<Sha256*>(sha)->update(part); }

}  // namespace

Result<StreamResult> write_stream(ByteReader& in, UniqueFd out, const Key32& key, std::string_view aad) {
  Gcm gcm(key, Gcm::Direction::seal);
  // Both pieces are reused from one segment to the next and wiped over their
  // whole capacity when released; the sealed part is not secret.
  SecretBytes current, ahead;
  std::vector<std::uint8_t> sealed(std::min(kCachePart, kPieceSize));
  BufferedWriter writer(out.get());
  std::uint8_t header[kStreamHeaderSize];
  std::memcpy(header, kStreamMagic, kStreamMagicSize);
  random_bytes(std::span(header + kStreamMagicSize, kNoncePrefixSize));
  const std::span<const std::uint8_t, kNoncePrefixSize> prefix(header + kStreamMagicSize, kNoncePrefixSize);
  if (writer.write(header)) return Error::io;

  // Each part of a piece is hashed as soon as it is read, while it is still in
  // the cache; the pieces come in order, so the digest is the same.
  Sha256 sha;
  const ReadHook hash{&sha, hash_part, kCachePart};
  StreamResult result;
  std::uint32_t i = 0;
  if (read_chunk(in, kPieceSize, current, hash)) return Error::io;
  for (;;) {
    if (read_chunk(in, kPieceSize, ahead, hash)) return Error::io;
    const SegmentNonce nonce = segment_nonce(prefix, i, ahead.empty());
    // Sealed part by part, each written out while it is in the cache; the tag
    // closes the segment.
    if (!gcm.begin(nonce, aad)) return Error::protect_fail;
    for (std::size_t off = 0; off < current.size(); off += sealed.size()) {
      const std::size_t n = std::min(sealed.size(), current.size() - off);
      if (!gcm.update(current.data() + off, n, sealed.data())) return Error::protect_fail;
      if (writer.write(std::span(sealed.data(), n))) return Error::io;
    }
    std::uint8_t tag[kGcmTagSize];
    if (!gcm.end_seal(tag)) return Error::protect_fail;
    if (writer.write(tag)) return Error::io;
    result.length += current.size();
    if (ahead.empty()) break;
    std::swap(current, ahead);
    if (i == UINT32_MAX) return Error::too_big;
    ++i;
  }
  if (writer.flush()) return Error::write_fail;
  auto digest = sha.finish();
  if (!digest) return Error::protect_fail;
  result.digest = *digest;
  if (platform::full_fsync(out.get())) return Error::io;
  if (out.reset()) return Error::io;
  return result;
}

Result<StreamResult> encrypt_stream(const std::filesystem::path& path, std::span<const std::uint8_t> plain,
                                    const Key32& key, std::string_view aad) {
  UniqueFd fd = open_fd(path, O_WRONLY | O_CREAT | O_TRUNC);
  if (!fd) return Error::io;
  MemoryReader reader(plain);
  return write_stream(reader, std::move(fd), key, aad);
}

namespace {

// The reader; the digest is computed only when `sha` is given.
Status read_stream(const std::filesystem::path& path, Sink sink, const Key32& key, std::string_view aad,
                   Sha256* sha) {
  Gcm gcm(key, Gcm::Direction::open);
  UniqueFd fd = open_fd(path, O_RDONLY);
  if (!fd) return Error::blob_missing;
  FileReader reader(fd.get());

  SecretBytes header;
  if (read_chunk(reader, kStreamHeaderSize, header) || header.size() != kStreamHeaderSize) return Error::blob_corrupt;
  if (std::memcmp(header.data(), kStreamMagic, kStreamMagicSize) != 0) return Error::blob_corrupt;
  const std::span<const std::uint8_t, kNoncePrefixSize> prefix(header.data() + kStreamMagicSize, kNoncePrefixSize);

  // Reused from one segment to the next; wiped over their capacity when released.
  SecretBytes current, ahead, piece;
  std::uint32_t i = 0;
  if (read_chunk(reader, kSegmentSize, current)) return Error::io;
  for (;;) {
    if (read_chunk(reader, kSegmentSize, ahead)) return Error::io;
    const SegmentNonce nonce = segment_nonce(prefix, i, ahead.empty());
    if (current.size() < kGcmTagSize) return Error::blob_corrupt;
    const std::size_t n = current.size() - kGcmTagSize;
    piece.resize(n);
    // Opened and hashed part by part. A digest of a segment that then fails
    // to authenticate is never used: the reader gives up with the sentence.
    if (!gcm.begin(nonce, aad)) return Error::blob_corrupt;
    for (std::size_t off = 0; off < n; off += kCachePart) {
      const std::size_t m = std::min(kCachePart, n - off);
      if (!gcm.update(current.data() + off, m, piece.data() + off)) return Error::blob_corrupt;
      if (sha) sha->update(std::span(piece.data() + off, m));
    }
    if (!gcm.end_open(current.data() + n)) return Error::blob_corrupt;
    if (!sink.write(sink.context, piece)) return Error::io;
    if (ahead.empty()) {
      wipe(piece);
      if (!sink.finish(sink.context)) return Error::io;
      return {};
    }
    if (i == UINT32_MAX) return Error::blob_corrupt;
    ++i;
    std::swap(current, ahead);
  }
}

}  // namespace

Result<Digest> decrypt_stream(const std::filesystem::path& path, Sink sink, const Key32& key, std::string_view aad) {
  Sha256 sha;
  if (auto read = read_stream(path, sink, key, aad, &sha); !read) return read.error();
  auto digest = sha.finish();
  if (!digest) return Error::validate;
  return *digest;
}

Status decrypt_stream_unhashed(const std::filesystem::path& path, Sink sink, const Key32& key, std::string_view aad) {
  return read_stream(path, sink, key, aad, nullptr);
}

Status decrypt_blob_to_file(const std::filesystem::path& dest, const std::filesystem::path& vault_dir,
                            std::string_view id, const Key32& key) {
  UniqueFd fd = open_fd(dest, O_WRONLY | O_CREAT | O_TRUNC, kUserFileMode);
  if (!fd) return Error::io;
  BufferedWriter writer(fd.get(), Writeback::kernel);
  auto read = decrypt_stream_unhashed(blob_path(vault_dir, id), Sink{&writer, file_sink_write, file_sink_finish}, key, id);
  if (!read) return read.error();
  if (writer.flush()) return Error::io;
  if (fd.reset()) return Error::io;
  return {};
}

Result<SecretBytes> decrypt_blob_to_memory(const std::filesystem::path& vault_dir, std::string_view id,
                                           const Key32& key, std::uint64_t expected_size) {
  SecretBytes buf;
  // The reservation is a hint; a stored size out of all proportion is not trusted.
  constexpr std::uint64_t kMaxReserve = 1ull << 30;
  if (expected_size) buf.reserve(static_cast<std::size_t>(std::min(expected_size, kMaxReserve)));
  auto read = decrypt_stream_unhashed(blob_path(vault_dir, id), Sink{&buf, memory_sink_write, memory_sink_finish}, key, id);
  if (!read) {
    wipe(buf);
    return read.error();
  }
  return buf;
}

}  // namespace bw
