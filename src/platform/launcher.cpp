// Starting the desktop's launcher as a process of its own (fork, fork again, exec).
#include "platform/launcher.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace bw::platform {
namespace {

#if defined(__APPLE__)
constexpr const char* kLauncher = "/usr/bin/open";
#else
constexpr const char* kLauncher = "/usr/bin/xdg-open";
#endif

// Both ends close on exec, so the parent's read sees the end of the pipe when
// the program has started, or the errno of an exec that failed.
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
[[noreturn]] void exec_in_grandchild(char* const* args, int devnull, int report) {
  ::setsid();
  for (int fd = 0; fd <= 2; ++fd) ::dup2(devnull, fd);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(args[0], args, environ);
  int e = errno;
  (void)!::write(report, &e, sizeof e);
  ::_exit(127);
}

}  // namespace

bool launch_detached(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return false;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  Pipe report;
  if (::pipe2(report.fd, O_CLOEXEC) != 0) return false;
  int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devnull < 0) return false;

  // No handler of ours may run in the children before they reset them.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  // The intermediate child starts the program and exits at once, so the
  // program is nobody's child here and the wait below is only for the fork.
  pid_t mid = ::fork();
  if (mid == 0) {
    pid_t pid = ::fork();
    if (pid == 0) exec_in_grandchild(args.data(), devnull, report.fd[1]);
    ::_exit(pid < 0 ? 1 : 0);
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(devnull);
  report.close_end(1);
  if (mid < 0) return false;

  int status = 0;
  while (::waitpid(mid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  int exec_errno = 0;
  ssize_t n;
  do {
    n = ::read(report.fd[0], &exec_errno, sizeof exec_errno);
  } while (n < 0 && errno == EINTR);
  return n == 0;
}

bool system_open(std::string_view target) {
  if (target.empty()) return false;
#if defined(__APPLE__)
  return launch_detached({kLauncher, "--", std::string(target)});
#else
  // xdg-open knows no "--"; a target that looks like an option is refused
  // rather than read as one. Our targets are absolute paths and addresses.
  if (target.front() == '-') return false;
  return launch_detached({kLauncher, std::string(target)});
#endif
}

}  // namespace bw::platform
