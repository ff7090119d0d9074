/* Records every change to the environment of the process it is preloaded
 * into, and whether another thread existed at that moment: glibc's setenv can
 * move `environ` under a getenv running in another thread.
 *
 * BW_ENVIRON_LOG names the file; each change appends one line
 * "PID CALL NAME THREADS", THREADS being the entries of /proc/self/task. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int threads(void) {
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return -1;
  int n = 0;
  for (struct dirent* e; (e = readdir(dir)) != NULL;)
    if (e->d_name[0] != '.') ++n;
  closedir(dir);
  return n;
}

/* Before the change, so that the count is the one the change ran beside. The
 * log's name is read before the change too: clearenv would take it away. */
static void record(const char* call, const char* name) {
  const char* path = getenv("BW_ENVIRON_LOG");
  if (!path || !*path) return;
  char line[512];
  size_t len = name ? strcspn(name, "=") : 0;
  int n = snprintf(line, sizeof line, "%d %s %.*s %d\n", (int)getpid(), call, (int)(len > 200 ? 200 : len),
                   name ? name : "", threads());
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (n > 0) (void)!write(fd, line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
  close(fd);
}

int setenv(const char* name, const char* value, int overwrite) {
  static int (*real)(const char*, const char*, int);
  if (!real) real = (int (*)(const char*, const char*, int))dlsym(RTLD_NEXT, "setenv");
  record("setenv", name);
  return real(name, value, overwrite);
}

int unsetenv(const char* name) {
  static int (*real)(const char*);
  if (!real) real = (int (*)(const char*))dlsym(RTLD_NEXT, "unsetenv");
  record("unsetenv", name);
  return real(name);
}

int putenv(char* string) {
  static int (*real)(char*);
  if (!real) real = (int (*)(char*))dlsym(RTLD_NEXT, "putenv");
  record("putenv", string);
  return real(string);
}

int clearenv(void) {
  static int (*real)(void);
  if (!real) real = (int (*)(void))dlsym(RTLD_NEXT, "clearenv");
  record("clearenv", "-");
  return real();
}
