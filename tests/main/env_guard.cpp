// Each test gets the environment (HOME, TMPDIR and friends) back as it found it, so that one test's removed
// directory never becomes the next one's temporary directory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

class EnvRestorer : public ::testing::EmptyTestEventListener {
  static constexpr const char* kNames[] = {
      "HOME", "TMPDIR", "XDG_DATA_HOME", "XDG_CACHE_HOME", "BROWSER", "PATH", "DISPLAY",
      // what the launcher's tests pin
      "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
      "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID", "LXQT_SESSION_CONFIG", "DESKTOP", "XDG_RUNTIME_DIR",
      "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_DIRS", "MAILCAPS", "DBUS_SESSION_BUS_ADDRESS",
      "BW_LAUNCHER_WAIT_MS"};
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;

  void OnTestStart(const ::testing::TestInfo&) override {
    saved_.clear();
    for (const char* n : kNames) {
      const char* v = std::getenv(n);
      saved_.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    for (auto& [n, v] : saved_) {
      if (v) ::setenv(n, v->c_str(), 1);
      else ::unsetenv(n);
    }
  }
};

const bool registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new EnvRestorer);
  return true;
}();

}  // namespace
