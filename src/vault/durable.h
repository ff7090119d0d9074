// Durable writes: whole files replaced atomically, directories created and
// forced to the disk, and the descriptor calls they are built from.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <system_error>
#include <vector>

#include "base/unique_fd.h"
#include "vault/error.h"

namespace bw {

// What the vault keeps (its directories, header, index, blobs, thumbnails and
// their temporary files) is the user's alone, whatever the umask: another user
// who can read vault.json and index.bw can guess the vault key offline.
inline constexpr unsigned kFileMode = 0600;
inline constexpr unsigned kDirMode = 0700;
// What is written for the user outside the vault (a restored file, a
// decrypted copy) gets the ordinary modes, less the umask.
inline constexpr unsigned kUserFileMode = 0666;
inline constexpr unsigned kUserDirMode = 0777;

// How far an atomic_write got.
enum class WriteStage {
  not_replaced,  // failed before the rename: the target holds what it held
  not_forced,    // renamed, but the directory could not be forced to the disk:
                 // the target holds the new bytes, and after a power loss it
                 // may hold the old ones again
  done,
};

struct WriteResult {
  WriteStage stage = WriteStage::done;
  std::error_code error;  // the failed step's; none when done

  bool done() const { return stage == WriteStage::done; }
  bool replaced() const { return stage != WriteStage::not_replaced; }
};

// Temporary sibling, full flush, one rename, then the directory forced to the
// disk.
WriteResult atomic_write(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);
// The sibling atomic_write uses: the extension replaced by `tmp`.
std::filesystem::path atomic_temp_path(const std::filesystem::path& target);

// Every input/output error becomes this one sentence; the system's text is dropped.
Error io_error_text(const std::error_code& ec);

// Creates a directory and every missing parent with kDirMode, forcing the
// parent of each one it makes to the disk; existing ones cost nothing. `made`,
// when given, receives the directories made, outermost first, also on failure.
std::error_code create_dir_all(const std::filesystem::path& dir, std::vector<std::filesystem::path>* made = nullptr);

// Forces a directory's entries (a rename into it) to the disk. An empty path
// means the current directory.
std::error_code sync_directory(const std::filesystem::path& dir);

// Writes all of `bytes` to `fd`, repeating short and interrupted writes.
std::error_code write_all(int fd, std::span<const std::uint8_t> bytes);

// open(2) with O_CLOEXEC, repeated while interrupted.
UniqueFd open_fd(const std::filesystem::path& path, int flags, unsigned mode = kFileMode);

}  // namespace bw
