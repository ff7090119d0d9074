// What the process does about itself at start-up: it keeps its memory out of
// core files, and it makes sure it is the only running copy on its directories.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace bw::platform {

// No core file is ever written (RLIMIT_CORE 0) and the process is not
// dumpable, so that neither a crash nor another process of the same user
// reads the keys out of its memory.
void keep_out_of_dumps() noexcept;

// A short, stable text naming a directory: 16 hexadecimal digits of a hash of
// its path, with the links of its existing part resolved, so that two spellings
// of one directory name it alike.
std::string directory_key(const std::filesystem::path& dir);

// The lock file that guards `dir`: in the user's runtime directory when it is
// usable, else in the temporary area (with the user id in its name when that
// area is the shared one).
std::filesystem::path lock_file_for(const std::filesystem::path& dir, std::string_view product_name);

enum class LockResult { taken, held_elsewhere, failed };

// Takes an exclusive lock on the file, creating it when absent, without
// waiting. A lock that is taken is kept until the process ends; its
// descriptor is not passed on to programs the process starts.
LockResult lock_for_life(const std::filesystem::path& lock_file);

}  // namespace bw::platform
