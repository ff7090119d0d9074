// fsync behind the platform's full flush, and the private-directory check.
#include "platform/fs.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bw::platform {

int full_fsync(int fd) noexcept {
  for (;;) {
#if defined(__APPLE__)
    int rc = ::fcntl(fd, F_FULLFSYNC);
#else
    // EINTR repeats the call; any other failure is returned as its errno.
    int rc = ::fsync(fd);
#endif
    if (rc == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

PrivateDir open_private_dir(const std::filesystem::path& dir, bool make) {
  PrivateDir out;
  // Closes whatever was opened, so a refused result never carries a descriptor.
  auto refuse = [&](DirRefusal why, int err = 0) {
    out.fd.reset();
    out.refusal = why;
    out.error = err;
    return std::move(out);
  };
  // An existing name is accepted here; the checks below decide whether it serves.
  if (make && ::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return refuse(DirRefusal::failed, errno);
  out.fd = UniqueFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!out.fd) {
    const int err = errno;
    struct stat st {};
    // O_NOFOLLOW fails on a final link, and lstat tells that case apart from an ordinary failure.
    if (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return refuse(DirRefusal::link);
    return refuse(DirRefusal::failed, err);
  }
  // Checked on what was opened: the name may have been replaced since.
  struct stat st {};
  if (::fstat(out.fd.get(), &st) != 0) return refuse(DirRefusal::failed, errno);
  if (st.st_uid != ::geteuid()) return refuse(DirRefusal::other_owner);
  // The mode is narrowed through the open descriptor rather than the name; only a failed fchmod
  // refuses.
  if ((st.st_mode & 077) != 0 && ::fchmod(out.fd.get(), 0700) != 0) return refuse(DirRefusal::open_to_others);
  return out;
}

}  // namespace bw::platform
