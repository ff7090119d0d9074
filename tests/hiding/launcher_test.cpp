#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/launcher.h"

namespace bw::platform {
namespace {

namespace fs = std::filesystem;

TEST(RunAndWait, SuccessOnlyOnExitStatusZero) {
  EXPECT_TRUE(run_and_wait({"/bin/true"}));
  EXPECT_FALSE(run_and_wait({"/bin/false"}));
  EXPECT_FALSE(run_and_wait({"/bin/sh", "-c", "exit 3"}));
  EXPECT_FALSE(run_and_wait({"/bin/sh", "-c", "kill -9 $$"}));
  EXPECT_FALSE(run_and_wait({"/nonexistent/launcher"}));
  EXPECT_FALSE(run_and_wait({"true"}));  // never looked up on PATH
  EXPECT_FALSE(run_and_wait({}));
}

// The child sees its arguments exactly, no shell in between, and its three
// standard streams on /dev/null.
TEST(RunAndWait, ArgumentsVerbatimAndStreamsOnDevNull) {
  fs::path out = fs::temp_directory_path() / ("bw-launch-" + std::to_string(::getpid()));
  const std::string script =
      "s=$(for fd in 0 1 2; do readlink /proc/$$/fd/$fd; done); printf '%s\\n' \"$@\" \"$s\" > \"$0\"";
  ASSERT_TRUE(run_and_wait({"/bin/sh", "-c", script, out.string(), "--", "a b", "$(touch /x)", "-x"}));
  std::ifstream f(out);
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all, "--\na b\n$(touch /x)\n-x\n/dev/null\n/dev/null\n/dev/null\n");
  fs::remove(out);
}

TEST(SystemOpen, RefusesWhatCouldBeReadAsAnOption) {
  EXPECT_FALSE(system_open(""));
  EXPECT_FALSE(system_open("-e"));
}

}  // namespace
}  // namespace bw::platform
