// The blob stream: "BWF1", a 7-byte nonce prefix, then AES-256-GCM segments of
// up to 1 MiB of plaintext each (STREAM construction, 32-bit big-endian counter
// and a last-segment flag in the nonce).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>

#include "vault/crypto.h"
#include "vault/durable.h"
#include "vault/error.h"
#include "base/secret.h"

namespace bw {

// The fuzz build may read and write streams of smaller segments (see
// fuzz/CMakeLists.txt); everything else uses the stored size.
#ifdef BW_FUZZ_PIECE_SIZE
inline constexpr std::size_t kPieceSize = BW_FUZZ_PIECE_SIZE;
#else
inline constexpr std::size_t kPieceSize = 1 << 20;              // plaintext per segment
#endif
inline constexpr std::size_t kSegmentSize = kPieceSize + 16;    // stored segment
inline constexpr std::size_t kStreamHeaderSize = 11;
inline constexpr std::size_t kIoBufferSize = 8 * 1024;
// Appended to the entry id as the associated data of thumbnail files.
inline constexpr std::string_view kThumbSuffix = ".thumb";

std::filesystem::path blob_path(const std::filesystem::path& vault_dir, std::string_view id);
std::filesystem::path thumb_path(const std::filesystem::path& vault_dir, std::string_view id);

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

// The next up to n bytes of the reader; fewer only at its end.
std::error_code read_chunk(ByteReader& reader, std::size_t n, SecretBytes& out);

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

struct StreamResult {
  std::uint64_t length = 0;
  Digest digest{};
};

// The writer loop over any reader into an open, empty output file: header,
// segments, write-out, full flush. The file is closed (through `out`) on return.
// encrypt_stream and the hiding of a file both run it.
Result<StreamResult> write_stream(ByteReader& in, UniqueFd out, const Key32& key, std::string_view aad);

// Creates or truncates `path` and writes the stream of `plain` into it. Neither
// renames nor deletes: after a failure the caller removes the output.
Result<StreamResult> encrypt_stream(const std::filesystem::path& path, std::span<const std::uint8_t> plain,
                                    const Key32& key, std::string_view aad);

// Where decrypted pieces go.
struct Sink {
  void* context;
  Status (*write)(void* context, std::span<const std::uint8_t> piece);
  Status (*finish)(void* context);
};

Status file_sink_write(void* context, std::span<const std::uint8_t> piece);  // context: BufferedWriter*
Status file_sink_finish(void* context);
Status memory_sink_write(void* context, std::span<const std::uint8_t> piece);  // context: SecretBytes*
Status memory_sink_finish(void* context);
Status discard_sink_write(void* context, std::span<const std::uint8_t> piece);
Status discard_sink_finish(void* context);

// Reads and authenticates a whole stream, handing its plaintext to the sink.
Result<Digest> decrypt_stream(const std::filesystem::path& path, Sink sink, const Key32& key, std::string_view aad);
// The same reader without the SHA-256 of the plaintext, for the callers that
// do not compare it (restoring, opening, pictures): the same checks, the same
// sentences, the same pieces to the sink.
Status decrypt_stream_unhashed(const std::filesystem::path& path, Sink sink, const Key32& key, std::string_view aad);

// The entry's blob decrypted into `dest` (created or truncated; not flushed to disk).
Status decrypt_blob_to_file(const std::filesystem::path& dest, const std::filesystem::path& vault_dir,
                            std::string_view id, const Key32& key);
// The entry's blob decrypted into wiping memory.
Result<SecretBytes> decrypt_blob_to_memory(const std::filesystem::path& vault_dir, std::string_view id,
                                           const Key32& key, std::uint64_t expected_size);

}  // namespace bw
