// fsync behind the platform's full flush.
#include "platform/fs.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace bw::platform {

int full_fsync(int fd) noexcept {
  for (;;) {
#if defined(__APPLE__)
    int rc = ::fcntl(fd, F_FULLFSYNC);
#else
    int rc = ::fsync(fd);
#endif
    if (rc == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

}  // namespace bw::platform
