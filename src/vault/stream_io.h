// Files read and written from start to end: the readers that feed read_chunk
// and the 8 KiB buffered writer with its early writeback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <system_error>

#include "base/secret.h"

namespace bw {

inline constexpr std::size_t kIoBufferSize = 8 * 1024;

// A source of bytes for read_chunk. read() gives the count read (0 at the end)
// or an error; it may be interrupted (EINTR), which read_chunk repeats.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  virtual std::error_code read(std::uint8_t* out, std::size_t n, std::size_t& got) = 0;
};

// An 8 KiB buffered reader over a file descriptor it does not own, read from
// start to end (the kernel is told so, and reads further ahead). Requests at
// least as large as the buffer bypass it.
class FileReader final : public ByteReader {
 public:
  explicit FileReader(int fd);
  std::error_code read(std::uint8_t* out, std::size_t n, std::size_t& got) override;

 private:
  int fd_;
  std::uint8_t buf_[kIoBufferSize];
  std::size_t pos_ = 0, len_ = 0;
};

class MemoryReader final : public ByteReader {
 public:
  explicit MemoryReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::error_code read(std::uint8_t* out, std::size_t n, std::size_t& got) override;

 private:
  std::span<const std::uint8_t> bytes_;
};

// Work done on the bytes read_chunk gives while they are still in the cache:
// each read asks for at most `part` bytes and hands what it got to on_read.
struct ReadHook {
  void* context = nullptr;
  void (*on_read)(void* context, std::span<const std::uint8_t> bytes) = nullptr;
  std::size_t part = 0;
};

// The next up to n bytes of the reader; fewer only at its end. `out` is
// reused: a buffer that already has room for n bytes is filled in place.
std::error_code read_chunk(ByteReader& reader, std::size_t n, SecretBytes& out, ReadHook hook = {});

// How the bytes of a BufferedWriter reach the disk before the file is flushed.
enum class Writeback {
  // A file that will be forced to the disk: its writing out starts every few
  // MiB while the rest is still produced, and it never holds more than a few
  // such steps of unwritten pages, so that the final flush finds little left.
  early,
  // A file that is not forced to the disk (a copy being opened): the kernel's
  // own schedule.
  kernel,
};

// An 8 KiB buffered writer over a file descriptor it does not own, written
// from start to end.
class BufferedWriter {
 public:
  explicit BufferedWriter(int fd, Writeback writeback = Writeback::early);
  ~BufferedWriter() { (void)flush(); }
  std::error_code write(std::span<const std::uint8_t> bytes);
  std::error_code flush();

 private:
  std::error_code put(std::span<const std::uint8_t> bytes);

  int fd_;
  std::uint8_t buf_[kIoBufferSize];
  std::size_t len_ = 0;
  // File offsets, for early writeback: the end of what was written, the start
  // of what has not been handed to writeback yet, and of what may still be
  // being written out. -1: no early writeback.
  std::int64_t written_ = -1, queued_ = 0, waited_ = 0;
};

}  // namespace bw
