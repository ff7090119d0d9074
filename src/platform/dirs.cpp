#include "platform/dirs.h"

#include <cstdlib>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace bw::platform {
namespace {

const char* env_value(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] != '\0' ? v : nullptr;
}

std::optional<std::filesystem::path> user_db_home() {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 4096);
  for (;;) {
    passwd pw{};
    passwd* found = nullptr;
    int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found);
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || pw.pw_dir == nullptr || pw.pw_dir[0] == '\0') return std::nullopt;
    return std::filesystem::path(pw.pw_dir);
  }
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
  if (const char* home = env_value("HOME")) return std::filesystem::path(home);
  return user_db_home();
}

std::optional<std::filesystem::path> app_data_dir(std::string_view bundle_id) {
  const char* xdg = env_value("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg) / bundle_id;
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".local/share" / bundle_id;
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
  if (b == "/tmp" || b == "/var/tmp") name += "-" + std::to_string(::getuid());
  return base / name;
}

}  // namespace bw::platform
