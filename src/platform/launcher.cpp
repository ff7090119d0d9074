// Starting the desktop's launcher as a process of its own (fork, fork again,
// exec) and hearing, for a short while, how it ended.
#include "platform/launcher.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace bw::platform {
namespace {

#if defined(__APPLE__)
constexpr const char* kLauncher = "/usr/bin/open";
// `open` ends as soon as the application has the request, never runs a
// viewer itself: it is waited for to its end.
constexpr std::chrono::hours kUntilItEnds{24 * 365 * 100};
#else
constexpr const char* kLauncher = "/usr/bin/xdg-open";
#endif

// What the children tell the parent, one record per write (far below
// PIPE_BUF, so never mixed): the program's exec failed, it ended, or it still
// runs when the wait is over.
enum class Kind : std::int32_t { exec_failed = 1, ended, runs_on };
struct Report {
  Kind kind;
  std::int32_t value;  // errno, or the wait status
};

// Both ends close on exec, so the parent's read sees the end of the pipe once
// the intermediate child has reported and exited and the program has started
// (or failed to).
struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
  void close_end(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    fd[i] = -1;
  }
};

// In the forked children only what is safe after fork in a threaded process:
// plain system calls, no allocation.
void send(int fd, Kind kind, int value) {
  Report r{kind, value};
  (void)!::write(fd, &r, sizeof r);
}

std::int64_t monotonic_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// The variables set for the helper processes only, each with the user's own
// value (none when it was unset). Written before other threads start, read after.
std::vector<std::pair<std::string, std::optional<std::string>>>& helpers_only() {
  static std::vector<std::pair<std::string, std::optional<std::string>>> vars;
  return vars;
}

// The process's environment with the user's own values of those variables,
// as "NAME=value" texts; `env` points into them.
struct UserEnvironment {
  std::vector<std::string> own;
  std::vector<char*> env;
};

void user_environment(UserEnvironment& out) {
  for (const auto& [name, value] : helpers_only())
    if (value) out.own.push_back(name + "=" + *value);
  out.env.reserve(out.own.size() + 1);
  for (auto& o : out.own) out.env.push_back(o.data());
  for (char** e = environ; *e != nullptr; ++e) {
    bool ours = false;
    for (const auto& [name, value] : helpers_only())
      ours = ours || (std::strncmp(*e, name.c_str(), name.size()) == 0 && (*e)[name.size()] == '=');
    if (!ours) out.env.push_back(*e);
  }
  out.env.push_back(nullptr);
}

[[noreturn]] void exec_in_grandchild(char* const* args, char* const* env, int devnull, int report) {
  ::setsid();
  for (int fd = 0; fd <= 2; ++fd) ::dup2(devnull, fd);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(args[0], args, env);
  send(report, Kind::exec_failed, errno);
  ::_exit(127);
}

// Closes the descriptors from `from` up to, not including, `to`: one system
// call where the kernel has it, else each number below `limit`, the most the
// process could have open.
void close_between(unsigned from, unsigned to, unsigned limit) {
  if (from >= to) return;
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, from, to - 1, 0) == 0) return;
#endif
  for (unsigned fd = from; fd < to && fd < limit; ++fd) ::close(static_cast<int>(fd));
}

// The intermediate child starts the program and polls for its end until the
// wait is over, with pauses growing from 1 ms to 20 ms: no handler, no thread.
// When it exits, a program still running is reparented to init (or the
// subreaper), which reaps it; it is never the application's child.
[[noreturn]] void watch_in_child(char* const* args, char* const* env, int devnull, int report, std::int64_t wait_ns,
                                 unsigned fd_limit) {
  // It keeps nothing of ours while it waits: no lock to outlive us, no
  // standard stream or other launch's pipe whose reader would wait for it.
  const auto low = static_cast<unsigned>(std::min(devnull, report));
  const auto high = static_cast<unsigned>(std::max(devnull, report));
  close_between(0, low, fd_limit);
  close_between(low + 1, high, fd_limit);
  close_between(high + 1, ~0U, fd_limit);
  // An ignored SIGCHLD would have the program reaped unseen.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGCHLD, &dfl, nullptr);
  pid_t pid = ::fork();
  if (pid == 0) exec_in_grandchild(args, env, devnull, report);
  if (pid < 0) ::_exit(1);
  const std::int64_t deadline = monotonic_ns() + wait_ns;
  std::int64_t pause_ns = 1'000'000;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      send(report, Kind::ended, status);
      ::_exit(0);
    }
    if (r < 0 && errno != EINTR) ::_exit(1);
    std::int64_t left = deadline - monotonic_ns();
    if (left <= 0) {
      send(report, Kind::runs_on, 0);
      ::_exit(0);
    }
    std::int64_t step = std::min(pause_ns, left);
    timespec pause{static_cast<time_t>(step / 1'000'000'000), static_cast<long>(step % 1'000'000'000)};
    ::nanosleep(&pause, nullptr);
    pause_ns = std::min<std::int64_t>(pause_ns * 2, 20'000'000);
  }
}

}  // namespace

std::chrono::milliseconds launcher_wait() {
#ifdef BW_TEST_AUTOMATION
  if (const char* v = std::getenv("BW_LAUNCHER_WAIT_MS"); v != nullptr && *v != '\0') {
    char* end = nullptr;
    errno = 0;
    long ms = std::strtol(v, &end, 10);
    if (*end == '\0' && errno == 0 && ms >= 0) return std::chrono::milliseconds(ms);
  }
#endif
  return kLauncherWait;
}

bool launch_detached(const std::vector<std::string>& argv, std::chrono::milliseconds wait) {
  if (argv.empty() || argv[0].empty()) return false;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  UserEnvironment env;
  user_environment(env);
  // Clamped to a century, which a monotonic clock's nanoseconds hold.
  const std::int64_t wait_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::clamp<std::chrono::milliseconds>(wait, std::chrono::milliseconds(0),
                                                                        std::chrono::hours(24 * 365 * 100)))
                                   .count();

  Pipe report;
  if (::pipe2(report.fd, O_CLOEXEC) != 0) return false;
  int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devnull < 0) return false;
  rlimit files{};
  const unsigned fd_limit =
      ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < (1U << 20) ? static_cast<unsigned>(files.rlim_cur)
                                                                             : 1U << 20;

  // No handler of ours may run in the children before they reset them.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t mid = ::fork();
  if (mid == 0) watch_in_child(args.data(), env.env.data(), devnull, report.fd[1], wait_ns, fd_limit);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(devnull);
  report.close_end(1);
  if (mid < 0) return false;

  // At most two records come: the exec's failure and the intermediate
  // child's own report.
  Report got[4]{};
  std::size_t have = 0;
  auto* bytes = reinterpret_cast<char*>(got);
  for (;;) {
    ssize_t n = ::read(report.fd[0], bytes + have, sizeof got - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
    if (have == sizeof got) break;
  }
  int status = 0;
  while (::waitpid(mid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;

  bool answered = false, ok = false;
  for (std::size_t i = 0; i < have / sizeof(Report); ++i) {
    switch (got[i].kind) {
      case Kind::exec_failed:
        return false;
      case Kind::ended:
        answered = true;
        ok = WIFEXITED(got[i].value) && WEXITSTATUS(got[i].value) == 0;
        break;
      case Kind::runs_on:
        answered = ok = true;
        break;
    }
  }
  return answered && ok;
}

void set_for_helpers_only(const std::string& name, const std::optional<std::string>& value) {
  const char* own = std::getenv(name.c_str());
  auto& vars = helpers_only();
  bool known = false;
  for (const auto& v : vars) known = known || v.first == name;
  if (!known) vars.emplace_back(name, own ? std::optional<std::string>(own) : std::nullopt);
  if (value)
    ::setenv(name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name.c_str());
}

bool system_open(std::string_view target) {
  if (target.empty()) return false;
#if defined(__APPLE__)
  return launch_detached({kLauncher, "--", std::string(target)}, kUntilItEnds);
#else
  // xdg-open knows no "--"; a target that looks like an option is refused
  // rather than read as one. Our targets are absolute paths and addresses.
  if (target.front() == '-') return false;
  return launch_detached({kLauncher, std::string(target)}, launcher_wait());
#endif
}

}  // namespace bw::platform
