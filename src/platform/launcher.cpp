#include "platform/launcher.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace bw::platform {
namespace {

#if defined(__APPLE__)
constexpr const char* kLauncher = "/usr/bin/open";
#else
constexpr const char* kLauncher = "/usr/bin/xdg-open";
#endif

// posix_spawn's file actions and attributes, released on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  bool actions_ok = false;
  bool attr_ok = false;
  ~SpawnSetup() {
    if (actions_ok) posix_spawn_file_actions_destroy(&actions);
    if (attr_ok) posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

bool run_and_wait(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return false;
  SpawnSetup s;
  s.actions_ok = posix_spawn_file_actions_init(&s.actions) == 0;
  s.attr_ok = posix_spawnattr_init(&s.attr) == 0;
  if (!s.actions_ok || !s.attr_ok) return false;
  for (int fd = 0; fd <= 2; ++fd) {
    if (posix_spawn_file_actions_addopen(&s.actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0) != 0) {
      return false;
    }
  }
  // The child starts with the default signal dispositions and an empty mask,
  // whatever the calling thread has blocked or ignored.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  if (posix_spawnattr_setsigmask(&s.attr, &none) != 0 || posix_spawnattr_setsigdefault(&s.attr, &all) != 0 ||
      posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) != 0) {
    return false;
  }

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &s.actions, &s.attr, args.data(), environ) != 0) return false;
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, 0);
    if (r == pid) break;
    if (r < 0 && errno == EINTR) continue;
    return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool system_open(std::string_view target) {
  if (target.empty()) return false;
#if defined(__APPLE__)
  return run_and_wait({kLauncher, "--", std::string(target)});
#else
  // xdg-open knows no "--"; a target that looks like an option is refused
  // rather than read as one. Our targets are absolute paths and addresses.
  if (target.front() == '-') return false;
  return run_and_wait({kLauncher, std::string(target)});
#endif
}

}  // namespace bw::platform
