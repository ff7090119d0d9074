// File-system facilities that differ between platforms.
#pragma once

namespace bw::platform {

// Forces a file's contents (or a directory's entries) to the disk: the full
// flush on macOS, fsync here. Repeated while interrupted. Returns 0 or errno.
int full_fsync(int fd) noexcept;

}  // namespace bw::platform
