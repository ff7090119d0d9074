// Every test program runs with a home, XDG directories and session bus of its own, made before
// the first case and removed after the last, so that no test reads or writes the files of
// whoever runs it. Under ctest each case is a program of its own, with its own directory.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;

class PrivateEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // A program started by another test program (a death test's child) shares its directory.
    if (::getenv("BW_TEST_SCRATCH") != nullptr) return;
    const char* tmp = ::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/bw-env-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << "no scratch directory in " << pattern;
    root_ = pattern;
    const std::pair<const char*, const char*> dirs[] = {
        {"HOME", "home"},          {"XDG_CONFIG_HOME", "config"},   {"XDG_DATA_HOME", "data"},
        {"XDG_CACHE_HOME", "cache"}, {"XDG_STATE_HOME", "state"},   {"XDG_RUNTIME_DIR", "runtime"},
        {"XDG_CONFIG_DIRS", "config-dirs"}, {"XDG_DATA_DIRS", "data-dirs"}};
    for (const auto& [name, dir] : dirs) {
      fs::create_directory(root_ / dir);
      ::setenv(name, (root_ / dir).c_str(), 1);
    }
    fs::permissions(root_ / "runtime", fs::perms::owner_all);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root_ / "no-bus").string()).c_str(), 1);
    ::setenv("BW_TEST_SCRATCH", root_.c_str(), 1);
  }
  void TearDown() override {
    if (root_.empty()) return;
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

 private:
  fs::path root_;
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new PrivateEnvironment);

}  // namespace
