// The process's start-up guards: no core files, one lock file per directory.
#include "platform/process.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "platform/dirs.h"

namespace bw::platform {

void keep_out_of_dumps() noexcept {
  rlimit none{0, 0};
  (void)::setrlimit(RLIMIT_CORE, &none);
  (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

std::string directory_key(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(dir, ec);
  const std::string text = ec ? dir.string() : resolved.string();
  std::uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return hex;
}

std::filesystem::path lock_file_for(const std::filesystem::path& dir, std::string_view product_name) {
  const std::string name = "-" + directory_key(dir) + ".lock";
  if (auto runtime = runtime_dir()) return *runtime / (std::string(product_name) + name);
  return private_temp_dir(product_name).string() + name;
}

LockResult lock_for_life(const std::filesystem::path& lock_file) {
  int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) return LockResult::failed;
  // A file somebody else placed there (in a shared temporary area) is not ours to lock.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return LockResult::failed;
  }
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const bool held = errno == EWOULDBLOCK;
    ::close(fd);
    return held ? LockResult::held_elsewhere : LockResult::failed;
  }
  return LockResult::taken;  // the descriptor stays open until the process ends
}

}  // namespace bw::platform
