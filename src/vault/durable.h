// Durable writes, the vault directory's names, the clock.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>

#include "base/unique_fd.h"
#include "vault/error.h"

namespace bw {

inline constexpr std::string_view kHeaderFile = "vault.json";
inline constexpr std::string_view kIndexFile = "index.bw";
inline constexpr std::string_view kFilesDir = "files";

// Mode bits handed to the system (the umask applies).
inline constexpr unsigned kFileMode = 0666;
inline constexpr unsigned kDirMode = 0777;

// Temporary sibling, full flush, one rename, then the directory forced to the
// disk. The error is the failed step's; after a failure of that last step the
// target already holds the new bytes, which may not be on the disk yet.
std::error_code atomic_write(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);
// The sibling atomic_write uses: the extension replaced by `tmp`.
std::filesystem::path atomic_temp_path(const std::filesystem::path& target);

// Every input/output error becomes this one sentence; the system's text is dropped.
Error io_error_text(const std::error_code& ec);

// Creates a directory and every missing parent with kDirMode. Existing is fine.
std::error_code create_dir_all(const std::filesystem::path& dir);

// Whole seconds since 1970; 0 before 1970.
std::uint64_t now_secs();
std::uint64_t secs_since_epoch(const std::timespec& ts);

// Writes all of `bytes` to `fd`, repeating short and interrupted writes.
std::error_code write_all(int fd, std::span<const std::uint8_t> bytes);

// open(2) with O_CLOEXEC, repeated while interrupted.
UniqueFd open_fd(const std::filesystem::path& path, int flags, unsigned mode = kFileMode);

}  // namespace bw
