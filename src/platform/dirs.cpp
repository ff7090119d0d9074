// The user's directories from the environment and the user database.
#include "platform/dirs.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace bw::platform {
namespace {

// An empty value counts as unset, so callers fall back to their default instead of using an empty
// path.
const char* env_value(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] != '\0' ? v : nullptr;
}

std::optional<std::filesystem::path> user_db_home() {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system names no limit; 4096 bytes are tried then.
  std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 4096);
  for (;;) {
    passwd pw{};
    passwd* found = nullptr;
    int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found);
    // ERANGE means the entry did not fit: the buffer doubles (4096, 8192, …) until it reaches 1
    // MiB, after which ERANGE falls through to the nothing below.
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || pw.pw_dir == nullptr || pw.pw_dir[0] == '\0') return std::nullopt;
    return std::filesystem::path(pw.pw_dir);
  }
}

// An XDG base directory: the variable when set and absolute, else below home.
std::optional<std::filesystem::path> xdg_dir(const char* variable, const char* below_home,
                                             std::string_view bundle_id) {
  const char* xdg = env_value(variable);
  // A relative value is ignored, as the XDG base directory rules say, and the home directory is
  // used instead.
  if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg) / bundle_id;
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / below_home / bundle_id;
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
  if (const char* home = env_value("HOME")) return std::filesystem::path(home);
  return user_db_home();
}

std::optional<std::filesystem::path> app_data_dir(std::string_view bundle_id) {
  return xdg_dir("XDG_DATA_HOME", ".local/share", bundle_id);
}

std::optional<std::filesystem::path> app_cache_dir(std::string_view bundle_id) {
  return xdg_dir("XDG_CACHE_HOME", ".cache", bundle_id);
}

std::optional<std::filesystem::path> app_config_dir(std::string_view bundle_id) {
  return xdg_dir("XDG_CONFIG_HOME", ".config", bundle_id);
}

int make_user_dirs(const std::filesystem::path& dir) {
  // The directory itself is tried first; only when its parent is missing does the call recurse
  // upward.
  if (::mkdir(dir.c_str(), 0700) == 0) return 0;
  if (errno == EEXIST) return 0;
  // A path with no relative part (the root) ends the recursion.
  if (errno != ENOENT || !dir.has_relative_path()) return errno;
  if (int e = make_user_dirs(dir.parent_path())) return e;
  // EEXIST counts as success here too, since another process may have made the directory in
  // between.
  return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST ? 0 : errno;
}

std::optional<std::filesystem::path> runtime_dir() {
  const char* dir = env_value("XDG_RUNTIME_DIR");
  if (dir == nullptr || dir[0] != '/') return std::nullopt;
  struct stat st {};
  // A variable that passes the string check but names a link, another user's directory, a
  // directory with group or other bits, or one this process cannot write into or enter is treated
  // as unset.
  if (::lstat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0 ||
      ::access(dir, W_OK | X_OK) != 0) {
    return std::nullopt;
  }
  return std::filesystem::path(dir);
}

std::filesystem::path system_temp_dir() {
  const char* tmp = env_value("TMPDIR");
  if (tmp != nullptr && tmp[0] == '/') return std::filesystem::path(tmp);
  return std::filesystem::path("/tmp");
}

std::filesystem::path private_temp_dir(std::string_view product_name) {
  auto base = system_temp_dir();
  std::string name(product_name);
  std::string b = base.string();
  while (b.size() > 1 && b.back() == '/') b.pop_back();
  // Trailing slashes are trimmed first, so TMPDIR=/tmp/ for uid 1000 still gives
  // /tmp/<product>-1000.
  if (b == "/tmp" || b == "/var/tmp") name += "-" + std::to_string(::getuid());
  return base / name;
}

}  // namespace bw::platform
