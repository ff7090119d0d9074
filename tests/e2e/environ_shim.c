/* Records every change to the environment of the process it is preloaded
 * into, and whether another thread existed at that moment: glibc's setenv can
 * move `environ` under a getenv running in another thread.
 *
 * BW_ENVIRON_LOG names the file; each change appends one line
 * "PID CALL NAME THREADS", THREADS being the entries of /proc/self/task.
 * Each program started in the process (every exec) appends one line
 * "PID start OVERWRITTEN MALLOC TUNABLES": whether a small block the C
 * library's allocator took back comes back overwritten (its perturbation in
 * force, its per-thread cache off), the value of Malloc, which WebKit reads as
 * its libraries load, and that of GLIBC_TUNABLES ("-" for none). Read here, not
 * in /proc/PID/environ: the C library cuts the original GLIBC_TUNABLES text
 * into pieces as it reads it. */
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
static void append(const char* line, int n) {
  const char* path = getenv("BW_ENVIRON_LOG");
  if (!path || !*path || n <= 0) return;
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!write(fd, line, (size_t)n < 512 ? (size_t)n : 511);
  close(fd);
}

static void record(const char* call, const char* name) {
  char line[512];
  size_t len = name ? strcspn(name, "=") : 0;
  append(line, snprintf(line, sizeof line, "%d %s %.*s %d\n", (int)getpid(), call, (int)(len > 200 ? 200 : len),
                        name ? name : "", threads()));
}

/* Read after the free on purpose: what the allocator left in the block. The
 * bytes looked at lie past the free list's links that it writes. */
__attribute__((constructor)) static void started(void) {
  unsigned char volatile* volatile block = malloc(64);
  int overwritten = -1;
  if (block) {
    memset((void*)block, 0x11, 64);
    free((void*)block);
    overwritten = block[40] == 0xa5 && block[63] == 0xa5;
  }
  const char* malloc_env = getenv("Malloc");
  const char* tunables = getenv("GLIBC_TUNABLES");
  char line[512];
  append(line, snprintf(line, sizeof line, "%d start %d %.100s %.300s\n", (int)getpid(), overwritten,
                        malloc_env ? malloc_env : "-", tunables ? tunables : "-"));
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
