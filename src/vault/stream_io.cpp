// Sequential file reading and buffered writing with early writeback.
#include "vault/stream_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vault/durable.h"

namespace bw {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// Early writeback hands the disk this much at a time, and waits for what lies
// more than kWritebackLag behind the end of the file. Like the reader's
// read-ahead advice, these calls are hints to the kernel: when one fails,
// nothing is lost (the final flush still decides).
constexpr std::int64_t kWritebackStep = 8 << 20;
constexpr std::int64_t kWritebackLag = 4 * kWritebackStep;

}  // namespace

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

std::error_code read_chunk(ByteReader& reader, std::size_t n, SecretBytes& out, ReadHook hook) {
  // The buffer grows with what the input gives, so a small file never touches a
  // whole piece's worth of memory; a full piece keeps its size for the next call.
  constexpr std::size_t kFirstRoom = 64 * 1024;
  if (out.size() < std::min(n, kFirstRoom)) out.resize(std::min(n, kFirstRoom));
  std::size_t filled = 0;
  while (filled < n) {
    if (filled == out.size()) out.resize(std::min(n, out.size() * 2));
    std::size_t want = std::min(n, out.size()) - filled;
    if (hook.on_read && hook.part) want = std::min(want, hook.part);
    std::size_t got = 0;
    std::error_code ec = reader.read(out.data() + filled, want, got);
    if (ec == std::errc::interrupted) continue;
    if (ec) {
      out.clear();
      return ec;
    }
    if (got == 0) break;
    if (hook.on_read) hook.on_read(hook.context, std::span(out.data() + filled, got));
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
  if (bytes.empty()) return {};  // an empty piece may come without a buffer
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

}  // namespace bw
