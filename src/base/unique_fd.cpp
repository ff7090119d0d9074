// Closing a UniqueFd's descriptor, with the error kept.
#include "base/unique_fd.h"

#include <cerrno>
#include <unistd.h>

namespace bw {

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) {
    reset();
    fd_ = o.release();
  }
  return *this;
}

std::error_code UniqueFd::reset() {
  if (fd_ < 0) return {};
  int fd = release();
  // close is not retried on EINTR: the descriptor is gone either way on Linux.
  if (::close(fd) != 0) return {errno, std::generic_category()};
  return {};
}

}  // namespace bw
