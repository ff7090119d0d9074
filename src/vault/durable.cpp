// Durable writes and the descriptor calls they are built from.
#include "vault/durable.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs.h"

namespace bw {

UniqueFd open_fd(const std::filesystem::path& path, int flags, unsigned mode) {
  for (;;) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd >= 0 || errno != EINTR) return UniqueFd(fd);
  }
}

std::error_code write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return {errno, std::generic_category()};
    }
    if (n == 0) return std::make_error_code(std::errc::io_error);
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::filesystem::path atomic_temp_path(const std::filesystem::path& target) {
  std::filesystem::path tmp = target;
  tmp.replace_extension("tmp");
  return tmp;
}

WriteResult atomic_write(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
  auto failed = [](std::error_code ec) { return WriteResult{WriteStage::not_replaced, ec}; };
  const std::filesystem::path tmp = atomic_temp_path(target);
  UniqueFd fd = open_fd(tmp, O_WRONLY | O_CREAT | O_TRUNC);
  if (!fd) return failed({errno, std::generic_category()});
  if (auto ec = write_all(fd.get(), bytes)) return failed(ec);
  if (int err = platform::full_fsync(fd.get())) return failed({err, std::generic_category()});
  if (auto ec = fd.reset()) return failed(ec);
  if (::rename(tmp.c_str(), target.c_str()) != 0) return failed({errno, std::generic_category()});
  // Without its directory on the disk the new name may not survive a power
  // loss, and the caller must not go on as if it would.
  if (auto ec = sync_directory(target.parent_path())) return {WriteStage::not_forced, ec};
  return {};
}

Error io_error_text(const std::error_code&) { return Error::io; }

std::error_code create_dir_all(const std::filesystem::path& dir, std::vector<std::filesystem::path>* made) {
  if (dir.empty()) return {};
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? std::error_code{} : std::make_error_code(std::errc::not_a_directory);
  }
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto ec = create_dir_all(dir.parent_path(), made)) return ec;
  }
  if (::mkdir(dir.c_str(), static_cast<mode_t>(kDirMode)) != 0) {
    if (errno == EEXIST) return {};  // made meanwhile by someone else: not ours to force
    return {errno, std::generic_category()};
  }
  if (made) made->push_back(dir);
  // The new name is an entry of the parent: until the parent is on the disk,
  // a power loss can take the directory and all that was forced into it.
  return sync_directory(dir.parent_path());
}

std::error_code sync_directory(const std::filesystem::path& dir) {
  UniqueFd fd = open_fd(dir.empty() ? std::filesystem::path(".") : dir, O_RDONLY | O_DIRECTORY);
  if (!fd) return {errno, std::generic_category()};
  if (int e = platform::full_fsync(fd.get())) return {e, std::generic_category()};
  return fd.reset();
}

}  // namespace bw
