// A file descriptor closed on destruction.
#pragma once

#include <system_error>

namespace bw {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { int f = fd_; fd_ = -1; return f; }
  // Closes now; returns the close error, if any.
  std::error_code reset();

 private:
  int fd_ = -1;
};

}  // namespace bw
