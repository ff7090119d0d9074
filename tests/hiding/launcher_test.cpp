// Starting programs as processes of their own, and what the system's launcher is handed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "../vault/test_util.h"
#include "platform/launcher.h"

namespace bw::platform {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& p) {
  std::ifstream f(p);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// A program that runs on is not ours to wait for: its results are awaited as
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

// Long enough that a loaded machine never turns a quick end into "still runs".
constexpr std::chrono::seconds kPatient{60};

TEST(LaunchDetached, TrueOnlyWhenTheProgramStartedAndDidNotFail) {
  test::TempDir tmp;
  std::ofstream(tmp / "not-executable") << "#!/bin/sh\n";
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    bool expected;
  } cases[] = {
      {"exits 0", {"/bin/true"}, true},
      {"exits 3", {"/bin/sh", "-c", "exit 3"}, false},
      {"exits 4 after a moment", {"/bin/sh", "-c", "sleep 0.3; exit 4"}, false},
      {"killed by a signal", {"/bin/sh", "-c", "kill -KILL $$"}, false},
      {"ends itself with SIGTERM", {"/bin/sh", "-c", "kill -TERM $$; sleep 5"}, false},
      {"exec fails: no such file", {"/nonexistent/launcher"}, false},
      {"exec fails: not executable", {(tmp / "not-executable").string()}, false},
      {"never looked up on PATH", {"true"}, false},
      {"no program", {}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(launch_detached(c.argv, kPatient), c.expected) << c.what;
  }
}

TEST(LaunchDetached, TheWaitIsShort) {
  EXPECT_LE(kLauncherWait, std::chrono::seconds(3));
  if (!std::getenv("BW_LAUNCHER_WAIT_MS")) {
    EXPECT_EQ(launcher_wait(), kLauncherWait);
  }
}

// A program that runs on (a viewer shown for 600 s) is left to run once the
// wait is over: the call comes back with true while it still runs. It sees
// its arguments exactly, no shell in between, its three standard streams on
// /dev/null, a session of its own and not us as parent.
TEST(LaunchDetached, AProgramStillRunningAfterTheWaitIsLeftToRun) {
  test::TempDir tmp;
  const fs::path out = tmp / "out";
  const std::string script =
      "s=$(for fd in 0 1 2; do readlink /proc/$$/fd/$fd; done); printf '%s\\n' $$ \"$@\" \"$s\" > \"$0.part\";"
      " mv \"$0.part\" \"$0\"; exec sleep 600";
  ASSERT_TRUE(
      launch_detached({"/bin/sh", "-c", script, out.string(), "--", "a b", "$(touch /x)", "-x"}, kLauncherWait));
  std::string all = await_file(out);
  long pid = std::stol("0" + all);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(all.substr(all.find('\n') + 1), "--\na b\n$(touch /x)\n-x\n/dev/null\n/dev/null\n/dev/null\n");
  EXPECT_EQ(::kill(static_cast<pid_t>(pid), 0), 0) << "still running";
  EXPECT_NE(stat_field(pid, 4), ::getpid()) << "parent";
  EXPECT_EQ(stat_field(pid, 6), pid) << "session";
  ::kill(static_cast<pid_t>(pid), SIGKILL);
}

// While a launch waits for its program, the waiting child holds only its
// report pipe and /dev/null (for the program's streams): not a start-up lock,
// which would outlive a copy that ends meanwhile, nor a captured stdout, whose
// reader would wait for it, nor another launch's pipe, whose answer would wait
// for it. Two launches run at once; each program lists what its parent, the
// waiting child, holds, and runs until it is let go.
TEST(LaunchDetached, TheWaitingChildHoldsNothingOfOurs) {
  test::TempDir tmp;
  const fs::path lock_path = tmp / "lock", gate = tmp / "gate";
  int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  int capture[2];
  ASSERT_EQ(::pipe2(capture, O_CLOEXEC), 0);
  int own_stdout = ::fcntl(1, F_DUPFD_CLOEXEC, 0);
  ASSERT_GE(own_stdout, 0);
  ASSERT_EQ(::dup2(capture[1], 1), 1);
  ::close(capture[1]);

  const std::string script =
      "for f in /proc/$PPID/fd/*; do readlink \"$f\"; done > \"$0.part\"; mv \"$0.part\" \"$0\"; i=0;"
      " while [ ! -e \"$1\" ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i + 1)); done";
  const fs::path out[2] = {tmp / "a", tmp / "b"};
  bool ok[2] = {false, false};
  std::vector<std::thread> launches;
  for (int i = 0; i < 2; ++i)
    launches.emplace_back(
        [&, i] { ok[i] = launch_detached({"/bin/sh", "-c", script, out[i].string(), gate.string()}, kPatient); });
  std::string held[2] = {await_file(out[0]), await_file(out[1])};

  // Both waiting children are still waiting: we let go of the lock and stdout.
  ::dup2(own_stdout, 1);
  ::close(own_stdout);
  ::close(lock);
  int again = ::open(lock_path.c_str(), O_RDWR | O_CLOEXEC);
  EXPECT_EQ(::flock(again, LOCK_EX | LOCK_NB), 0) << "the lock is held by another";
  ::close(again);
  ::fcntl(capture[0], F_SETFL, O_NONBLOCK);
  char c;
  ssize_t n;
  while ((n = ::read(capture[0], &c, 1)) > 0) {
  }
  EXPECT_EQ(n, 0) << "stdout's pipe has another writer";
  ::close(capture[0]);
  std::ofstream{gate};
  for (auto& t : launches) t.join();
  EXPECT_TRUE(ok[0] && ok[1]);

  std::string pipe[2];
  for (int i = 0; i < 2; ++i) {
    std::vector<std::string> fds;
    std::istringstream lines(held[i]);
    for (std::string l; std::getline(lines, l);) fds.push_back(l);
    std::sort(fds.begin(), fds.end());
    ASSERT_EQ(fds.size(), 2u) << held[i];
    EXPECT_EQ(fds[0], "/dev/null") << held[i];
    EXPECT_EQ(fds[1].rfind("pipe:[", 0), 0u) << held[i];
    pipe[i] = fds[1];
  }
  EXPECT_NE(pipe[0], pipe[1]) << "each holds its own report pipe";
}

// What is set or taken out for WebKit's helpers only (allocator settings) does
// not reach the programs opened for the user: they see the value the user had, or none.
TEST(LaunchDetached, AProgramGetsTheUsersOwnValuesOfWhatIsSetForHelpersOnly) {
  test::TempDir tmp;
  const fs::path out = tmp / "out";
  ::setenv("BW_TEST_HAD", "the user's", 1);
  ::unsetenv("BW_TEST_HAD_NOT");
  ::setenv("BW_TEST_TAKEN", "the user's too", 1);
  set_for_helpers_only("BW_TEST_HAD", "the helpers'");
  set_for_helpers_only("BW_TEST_HAD_NOT", "the helpers'");
  set_for_helpers_only("BW_TEST_HAD", "the helpers' again");
  set_for_helpers_only("BW_TEST_TAKEN", std::nullopt);
  EXPECT_STREQ(std::getenv("BW_TEST_HAD"), "the helpers' again");
  EXPECT_STREQ(std::getenv("BW_TEST_HAD_NOT"), "the helpers'");
  EXPECT_EQ(std::getenv("BW_TEST_TAKEN"), nullptr);
  const std::string script =
      "printf '%s|%s|%s' \"${BW_TEST_HAD-none}\" \"${BW_TEST_HAD_NOT-none}\" \"${BW_TEST_TAKEN-none}\" > \"$0\"";
  ASSERT_TRUE(launch_detached({"/bin/sh", "-c", script, out.string()}, kPatient));
  EXPECT_EQ(read_text(out), "the user's|none|the user's too");
  for (const char* name : {"BW_TEST_HAD", "BW_TEST_HAD_NOT", "BW_TEST_TAKEN"}) ::unsetenv(name);
}

TEST(SystemOpen, RefusesWhatCouldBeReadAsAnOption) {
  EXPECT_FALSE(system_open(""));
  EXPECT_FALSE(system_open("-e"));
}

}  // namespace
}  // namespace bw::platform
