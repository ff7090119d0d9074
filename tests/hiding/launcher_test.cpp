// Starting programs as processes of their own, and what the system's launcher is handed.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "../vault/test_util.h"
#include "platform/launcher.h"

namespace bw::platform {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& p) {
  std::ifstream f(p);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The launched program is not ours to wait for: its results are awaited as
// files, which it writes under a temporary name and renames when complete.
// The bound only keeps a broken launch from hanging the test.
std::string await_file(const fs::path& p) {
  for (int i = 0; i < 3000 && !fs::exists(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return read_text(p);
}

// Field n (from 1) of /proc/PID/stat, after the command name.
long stat_field(long pid, int n) {
  std::string s = read_text("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream rest(s.substr(s.rfind(')') + 2));
  std::string f;
  for (int i = 3; i <= n; ++i) rest >> f;
  return std::stol(f);
}

TEST(LaunchDetached, TrueOnlyWhenTheProgramStarted) {
  test::TempDir tmp;
  std::ofstream(tmp / "not-executable") << "#!/bin/sh\n";
  EXPECT_TRUE(launch_detached({"/bin/true"}));
  EXPECT_TRUE(launch_detached({"/bin/false"}));  // its own exit status is not waited for
  EXPECT_FALSE(launch_detached({"/nonexistent/launcher"}));
  EXPECT_FALSE(launch_detached({(tmp / "not-executable").string()}));
  EXPECT_FALSE(launch_detached({"true"}));  // never looked up on PATH
  EXPECT_FALSE(launch_detached({}));
}

// The program sees its arguments exactly, no shell in between, its three
// standard streams on /dev/null, a session of its own and not us as parent;
// the call came back while it still runs.
TEST(LaunchDetached, ReturnsWhileTheProgramRunsOnItsOwn) {
  test::TempDir tmp;
  const fs::path out = tmp / "out";
  const std::string script =
      "s=$(for fd in 0 1 2; do readlink /proc/$$/fd/$fd; done); printf '%s\\n' $$ \"$@\" \"$s\" > \"$0.part\";"
      " mv \"$0.part\" \"$0\"; while [ -e \"$0\" ]; do sleep 0.05; done";
  ASSERT_TRUE(launch_detached({"/bin/sh", "-c", script, out.string(), "--", "a b", "$(touch /x)", "-x"}));
  std::string all = await_file(out);
  long pid = std::stol(all);
  EXPECT_EQ(all.substr(all.find('\n') + 1), "--\na b\n$(touch /x)\n-x\n/dev/null\n/dev/null\n/dev/null\n");
  EXPECT_EQ(::kill(static_cast<pid_t>(pid), 0), 0) << "still running";
  EXPECT_NE(stat_field(pid, 4), ::getpid()) << "parent";
  EXPECT_EQ(stat_field(pid, 6), pid) << "session";
  fs::remove(out);  // which ends it
}

TEST(SystemOpen, RefusesWhatCouldBeReadAsAnOption) {
  EXPECT_FALSE(system_open(""));
  EXPECT_FALSE(system_open("-e"));
}

}  // namespace
}  // namespace bw::platform
