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

// Claims the directory `dir` through the lock file `name` inside it: an
// exclusive lock, taken without waiting and kept in `held` (closed on exec)
// until it is released or the process ends. The directory itself is not
// locked: anybody who can open it could hold that. The lock file is made 0600
// and used only as a regular file of the user's, the link at its end never
// followed, so no other user can open it; one that is not the user's, left
// while the directory was open to others, is replaced when the directory is
// the user's. A link at `dir` is followed: it is the directory it leads to
// that is claimed. Whatever their environments, two processes that would use
// one directory meet here. held_elsewhere when another process holds it;
// failed when the directory is missing, the file cannot be made or its file
// system takes no locks. Nothing is made when the directory is missing.
LockResult lock_in_directory(const std::filesystem::path& dir, std::string_view name, UniqueFd& held);

// Claims `dir` until the process ends: an exclusive lock, taken without
// waiting, on a file named after directory_key(dir) in every one of the
// user's private places that can hold it. Those are the runtime directory
// when it is usable, a directory below the user's cache directory, and a
// directory with the user id in its name in `machine_temp`, the temporary
// directory of the whole machine: each copy of the user's takes all it can,
// so that copies started in different sessions (with a runtime directory and
// without, with other cache directories) still meet, at the last place at
// least. Only when none of them can hold the lock, the same directory in the
// system temporary directory. Every place must be a real directory of the
// user's that nobody else can enter, its lock file a regular file of the
// user's; no link is followed at the end of either, and a place that fails
// the checks (another user made it first) is passed over. The result is
// held_elsewhere as soon as another process holds one of the locks, taken when
// at least one was taken, failed when none could be. The descriptors are not
// passed on to programs the process starts.
Claim claim_for_life(const std::filesystem::path& dir, std::string_view product_name, std::string_view bundle_id,
                     const std::filesystem::path& machine_temp = "/tmp");

}  // namespace bw::platform
