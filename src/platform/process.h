// What the process does about itself at start-up: it keeps its memory out of
// core files, and it makes sure it is the only running copy on its directories.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"

namespace bw::platform {

// No core file is ever written (RLIMIT_CORE 0) and the process is not
// dumpable, so that neither a crash nor another process of the same user
// reads the keys out of its memory.
void keep_out_of_dumps() noexcept;

// A short, stable text naming a directory: 16 hexadecimal digits of a hash of
// its path, with the links of its existing part resolved, so that two spellings
// of one directory name it alike.
std::string directory_key(const std::filesystem::path& dir);

enum class LockResult { taken, held_elsewhere, failed };

struct Claim {
  LockResult result = LockResult::failed;
  // Each lock file that could not be used, with the reason, for the message
  // of a start that took none.
  std::vector<std::string> refused;
};

// Claims the directory `dir` itself: an exclusive lock on the directory, taken
// without waiting and kept in `held` (closed on exec) until it is released or the
// process ends. Whatever their environments, two processes that would use one
// directory meet here, and nothing is created. held_elsewhere when another
// process holds it; failed when the directory is missing or its file system
// takes no locks.
LockResult lock_directory(const std::filesystem::path& dir, UniqueFd& held);

// Claims `dir` until the process ends: an exclusive lock, taken without
// waiting, on a file named after directory_key(dir) in the user's private
// places. Those are the runtime directory when it is usable and a directory
// below the user's cache directory; both are taken when both can be, so that
// a copy started with a runtime directory and one started without still meet.
// Only when neither can hold the lock, a directory with the user id in its
// name in the system temporary directory. Every place must be a real
// directory of the user's that nobody else can enter, its lock file a regular
// file of the user's; no link is followed at the end of either. The result is
// held_elsewhere as soon as another process holds one of the locks, taken when
// at least one was taken, failed when none could be. The descriptors are not
// passed on to programs the process starts.
Claim claim_for_life(const std::filesystem::path& dir, std::string_view product_name, std::string_view bundle_id);

}  // namespace bw::platform
