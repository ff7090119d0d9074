#include "platform/launcher.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>

extern char** environ;

namespace bw::platform {

bool system_open(std::string_view target) {
  std::string arg(target);
#if defined(__APPLE__)
  const char* program = "/usr/bin/open";
  char* argv[] = {const_cast<char*>("open"), const_cast<char*>("--"), arg.data(), nullptr};
#else
  // xdg-open takes no "--"; its only options are the long --help, --manual and
  // --version, which no absolute path or web address can spell.
  const char* program = "xdg-open";
  char* argv[] = {const_cast<char*>("xdg-open"), arg.data(), nullptr};
#endif
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  bool ok = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0) == 0;
  pid_t pid = -1;
  if (ok) ok = posix_spawnp(&pid, program, &actions, nullptr, argv, environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  if (!ok) return false;

  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, 0) == pid) break;
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace bw::platform
