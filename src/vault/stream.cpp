#include "vault/stream.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "base/ids.h"
#include "platform/fs.h"
#include "vault/vault_dir.h"

namespace bw {
namespace {

constexpr std::uint8_t kMagic[4] = {'B', 'W', 'F', '1'};
constexpr std::size_t kPrefixSize = 7;

std::error_code last_error() { return {errno, std::generic_category()}; }

// Early writeback hands the disk this much at a time, and waits for what lies
// more than kWritebackLag behind the end of the file. Like the reader's
// read-ahead advice, these calls are hints to the kernel: when one fails,
// nothing is lost (the final flush still decides).
constexpr std::int64_t kWritebackStep = 8 << 20;
constexpr std::int64_t kWritebackLag = 4 * kWritebackStep;

// One AES-256-GCM context for a whole stream: the key schedule is set once and
// every segment only sets its nonce.
class SegmentCipher {
 public:
  SegmentCipher(const Key32& key, bool encrypt) : ctx_(EVP_CIPHER_CTX_new()), encrypt_(encrypt) {
    ok_ = ctx_ && EVP_CipherInit_ex(ctx_.get(), EVP_aes_256_gcm(), nullptr, key.data(), nullptr, encrypt ? 1 : 0) == 1;
  }

  // Sealed form: ciphertext then the 16-byte tag, into `out` (plain.size() + 16).
  bool seal(const std::uint8_t* nonce, std::string_view aad, std::span<const std::uint8_t> plain, std::uint8_t* out) {
    int len = 0;
    if (!start(nonce, aad)) return false;
    if (!plain.empty() && EVP_EncryptUpdate(ctx_.get(), out, &len, plain.data(), static_cast<int>(plain.size())) != 1)
      return false;
    if (EVP_EncryptFinal_ex(ctx_.get(), out + plain.size(), &len) != 1) return false;
    return EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_GCM_GET_TAG, 16, out + plain.size()) == 1;
  }

  // `sealed` holds at least the tag; the plaintext goes to `out` (sealed.size() - 16).
  bool open(const std::uint8_t* nonce, std::string_view aad, std::span<const std::uint8_t> sealed, std::uint8_t* out) {
    int len = 0;
    std::size_t n = sealed.size() - 16;
    if (!start(nonce, aad)) return false;
    if (n && EVP_DecryptUpdate(ctx_.get(), out, &len, sealed.data(), static_cast<int>(n)) != 1) return false;
    if (EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_GCM_SET_TAG, 16, const_cast<std::uint8_t*>(sealed.data() + n)) != 1)
      return false;
    return EVP_DecryptFinal_ex(ctx_.get(), out + n, &len) == 1;
  }

  bool ok() const { return ok_; }

 private:
  bool start(const std::uint8_t* nonce, std::string_view aad) {
    int len = 0;
    if (!ok_ || EVP_CipherInit_ex(ctx_.get(), nullptr, nullptr, nullptr, nonce, encrypt_ ? 1 : 0) != 1) return false;
    return aad.empty() || EVP_CipherUpdate(ctx_.get(), nullptr, &len, reinterpret_cast<const std::uint8_t*>(aad.data()),
                                           static_cast<int>(aad.size())) == 1;
  }

  struct Free {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
  };
  std::unique_ptr<EVP_CIPHER_CTX, Free> ctx_;
  bool encrypt_;
  bool ok_ = false;
};

void make_nonce(std::uint8_t nonce[12], const std::uint8_t* prefix, std::uint32_t i, bool last) {
  std::memcpy(nonce, prefix, kPrefixSize);
  nonce[7] = static_cast<std::uint8_t>(i >> 24);
  nonce[8] = static_cast<std::uint8_t>(i >> 16);
  nonce[9] = static_cast<std::uint8_t>(i >> 8);
  nonce[10] = static_cast<std::uint8_t>(i);
  nonce[11] = last ? 1 : 0;
}

}  // namespace

std::filesystem::path blob_path(const std::filesystem::path& vault_dir, std::string_view id) {
  std::string name(id);
  name += ".bw";
  return vault_dir / kFilesDir / name;
}

std::filesystem::path thumb_path(const std::filesystem::path& vault_dir, std::string_view id) {
  std::string name(id);
  name += kThumbSuffix;
  return vault_dir / kFilesDir / name;
}

FileReader::FileReader(int fd) : fd_(fd) {
  // Read once from start to end: the kernel may read further ahead.
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

std::error_code FileReader::read(std::uint8_t* out, std::size_t n, std::size_t& got) {
  got = 0;
  if (n == 0) return {};
  if (pos_ < len_) {
    got = std::min(n, len_ - pos_);
    std::memcpy(out, buf_ + pos_, got);
    pos_ += got;
    return {};
  }
  if (n >= sizeof buf_) {  // large reads go straight to the file
    ssize_t r = ::read(fd_, out, n);
    if (r < 0) return last_error();
    got = static_cast<std::size_t>(r);
    return {};
  }
  ssize_t r = ::read(fd_, buf_, sizeof buf_);
  if (r < 0) return last_error();
  pos_ = 0;
  len_ = static_cast<std::size_t>(r);
  got = std::min(n, len_);
  std::memcpy(out, buf_, got);
  pos_ = got;
  return {};
}

std::error_code MemoryReader::read(std::uint8_t* out, std::size_t n, std::size_t& got) {
  got = std::min(n, bytes_.size());
  if (got) std::memcpy(out, bytes_.data(), got);
  bytes_ = bytes_.subspan(got);
  return {};
}

std::error_code read_chunk(ByteReader& reader, std::size_t n, SecretBytes& out) {
  // The buffer grows with what the input gives, so a small file never touches a
  // whole piece's worth of memory; a full piece keeps its size for the next call.
  constexpr std::size_t kFirstRoom = 64 * 1024;
  if (out.size() < std::min(n, kFirstRoom)) out.resize(std::min(n, kFirstRoom));
  std::size_t filled = 0;
  while (filled < n) {
    if (filled == out.size()) out.resize(std::min(n, out.size() * 2));
    std::size_t got = 0;
    std::error_code ec = reader.read(out.data() + filled, std::min(n, out.size()) - filled, got);
    if (ec == std::errc::interrupted) continue;
    if (ec) {
      out.clear();
      return ec;
    }
    if (got == 0) break;
    filled += got;
  }
  out.resize(filled);
  return {};
}

BufferedWriter::BufferedWriter(int fd, Writeback writeback) : fd_(fd) {
  struct stat st {};
  if (writeback != Writeback::early || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at >= 0) written_ = queued_ = waited_ = at;
}

std::error_code BufferedWriter::write(std::span<const std::uint8_t> bytes) {
  if (len_ + bytes.size() <= sizeof buf_) {
    std::memcpy(buf_ + len_, bytes.data(), bytes.size());
    len_ += bytes.size();
    return {};
  }
  if (auto ec = flush()) return ec;
  if (bytes.size() >= sizeof buf_) return put(bytes);
  std::memcpy(buf_, bytes.data(), bytes.size());
  len_ = bytes.size();
  return {};
}

std::error_code BufferedWriter::flush() {
  if (len_ == 0) return {};
  std::size_t n = len_;
  len_ = 0;  // a failed write is not tried again
  return put(std::span(buf_, n));
}

std::error_code BufferedWriter::put(std::span<const std::uint8_t> bytes) {
  if (auto ec = write_all(fd_, bytes)) return ec;
  if (written_ < 0) return {};
  written_ += static_cast<std::int64_t>(bytes.size());
  if (written_ - queued_ < kWritebackStep) return {};
  // Start writing out the new step; then wait for the steps that lie far
  // enough behind that the disk has had time for them.
  (void)::sync_file_range(fd_, queued_, written_ - queued_, SYNC_FILE_RANGE_WRITE);
  queued_ = written_;
  if (queued_ - waited_ > kWritebackLag) {
    const std::int64_t upto = queued_ - kWritebackLag;
    (void)::sync_file_range(fd_, waited_, upto - waited_,
                            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    waited_ = upto;
  }
  return {};
}

Result<StreamResult> write_stream(ByteReader& in, UniqueFd out, const Key32& key, std::string_view aad) {
  SegmentCipher cipher(key, true);
  SecretBytes current, ahead;
  std::vector<std::uint8_t> sealed;
  {
    BufferedWriter writer(out.get());
    std::uint8_t header[kStreamHeaderSize];
    std::memcpy(header, kMagic, sizeof kMagic);
    random_bytes(std::span(header + sizeof kMagic, kPrefixSize));
    const std::uint8_t* prefix = header + sizeof kMagic;
    if (writer.write(header)) return Error::io;

    // Each piece is hashed as soon as it is read, while it is still in the
    // processor's cache; the pieces come in order, so the digest is the same.
    Sha256 sha;
    StreamResult result;
    std::uint32_t i = 0;
    if (read_chunk(in, kPieceSize, current)) return Error::io;
    sha.update(current);
    for (;;) {
      if (read_chunk(in, kPieceSize, ahead)) return Error::io;
      sha.update(ahead);
      std::uint8_t nonce[12];
      make_nonce(nonce, prefix, i, ahead.empty());
      if (sealed.size() < current.size() + 16) sealed.resize(current.size() + 16);
      if (!cipher.seal(nonce, aad, current, sealed.data())) return Error::protect_fail;
      if (writer.write(std::span(sealed.data(), current.size() + 16))) return Error::io;
      result.length += current.size();
      if (ahead.empty()) break;
      // The buffers are swapped and reused; both are wiped when released.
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
}

Result<StreamResult> encrypt_stream(const std::filesystem::path& path, std::span<const std::uint8_t> plain,
                                    const Key32& key, std::string_view aad) {
  UniqueFd fd = open_fd(path, O_WRONLY | O_CREAT | O_TRUNC);
  if (!fd) return Error::io;
  MemoryReader reader(plain);
  return write_stream(reader, std::move(fd), key, aad);
}

Status file_sink_write(void* context, std::span<const std::uint8_t> piece) {
  if (static_cast<BufferedWriter*>(context)->write(piece)) return Error::io;
  return {};
}
Status file_sink_finish(void* context) {
  if (static_cast<BufferedWriter*>(context)->flush()) return Error::io;
  return {};
}
Status memory_sink_write(void* context, std::span<const std::uint8_t> piece) {
  auto* buf = static_cast<SecretBytes*>(context);
  buf->insert(buf->end(), piece.begin(), piece.end());
  return {};
}
Status memory_sink_finish(void*) { return {}; }
Status discard_sink_write(void*, std::span<const std::uint8_t>) { return {}; }
Status discard_sink_finish(void*) { return {}; }

namespace {

// The reader; the digest is computed only when `sha` is given.
Status read_stream(const std::filesystem::path& path, Sink sink, const Key32& key, std::string_view aad,
                   Sha256* sha) {
  SegmentCipher cipher(key, false);
  UniqueFd fd = open_fd(path, O_RDONLY);
  if (!fd) return Error::blob_missing;
  FileReader reader(fd.get());

  SecretBytes header;
  if (read_chunk(reader, kStreamHeaderSize, header) || header.size() != kStreamHeaderSize) return Error::blob_corrupt;
  if (std::memcmp(header.data(), kMagic, sizeof kMagic) != 0) return Error::blob_corrupt;
  const std::uint8_t* prefix = header.data() + sizeof kMagic;

  SecretBytes current, ahead, piece;
  piece.reserve(kPieceSize);
  std::uint32_t i = 0;
  if (read_chunk(reader, kSegmentSize, current)) return Error::io;
  for (;;) {
    if (read_chunk(reader, kSegmentSize, ahead)) return Error::io;
    std::uint8_t nonce[12];
    make_nonce(nonce, prefix, i, ahead.empty());
    if (current.size() < 16) return Error::blob_corrupt;
    piece.resize(current.size() - 16);
    if (!cipher.open(nonce, aad, current, piece.data())) return Error::blob_corrupt;
    if (sha) sha->update(piece);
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
  UniqueFd fd = open_fd(dest, O_WRONLY | O_CREAT | O_TRUNC);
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
