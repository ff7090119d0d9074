// File-system facilities that differ between platforms, and the check of a
// directory that must be this user's alone.
#pragma once

#include <filesystem>

#include "base/unique_fd.h"

namespace bw::platform {

// Forces a file's contents (or a directory's entries) to the disk: the full
// flush on macOS, fsync here. Repeated while interrupted. Returns 0 or errno.
int full_fsync(int fd) noexcept;

// Why a directory cannot serve as a private one.
enum class DirRefusal { none, link, other_owner, open_to_others, failed };

struct PrivateDir {
  UniqueFd fd;  // open (close-on-exec) when the directory passed
  DirRefusal refusal = DirRefusal::none;
  int error = 0;  // errno, for `failed`
};

// Makes `dir` with mode 0700 when `make` and it is missing (never what is
// above it), then opens it as a directory of this user's that nobody else can
// enter, the link at its end never followed. Ours but open to others (made
// under a loose umask) is narrowed to 0700. A directory that fails the checks
// is never to be written into: it may be a place another user prepared.
PrivateDir open_private_dir(const std::filesystem::path& dir, bool make);

}  // namespace bw::platform
