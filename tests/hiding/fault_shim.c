/* Fails chosen file-system calls of the process it is preloaded into, so that
 * tests can reach failure paths that permissions cannot reach under root.
 *
 * BW_FAULT holds rules separated by ';', each "call:suffix[:skip]". A call
 * (rename, unlink, fsync, open_read, write, sync_file_range, fadvise) fails
 * when one of its paths ends with `suffix` and `skip` earlier matching calls
 * of that rule have gone through: with ENOSPC for write (a full disk), else
 * with EIO. For rename either path may match; for fsync, write,
 * sync_file_range and fadvise, the path of the descriptor; open_read fails
 * only opens for reading. Counters start again whenever BW_FAULT changes. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define MAX_RULES 8

static char last_spec[1024];
static unsigned long counts[MAX_RULES];
static unsigned long failed;

int bw_fault_shim_loaded(void) { return 1; }
/* How many calls the shim has failed so far, for tests that must show that a
 * call they let fail was made at all. */
unsigned long bw_fault_shim_failed(void) { return failed; }

static int ends_with(const char* s, const char* suffix, size_t n) {
  size_t len = s ? strlen(s) : 0;
  return s && n > 0 && len >= n && memcmp(s + len - n, suffix, n) == 0;
}

/* True when this call must fail. */
static int should_fail(const char* call, const char* a, const char* b) {
  const char* spec = getenv("BW_FAULT");
  if (!spec || !*spec) return 0;
  if (strncmp(spec, last_spec, sizeof last_spec) != 0) {
    snprintf(last_spec, sizeof last_spec, "%s", spec);
    memset(counts, 0, sizeof counts);
  }
  int rule = 0;
  for (const char* p = spec; *p && rule < MAX_RULES; ++rule) {
    const char* end = strchr(p, ';');
    size_t len = end ? (size_t)(end - p) : strlen(p);
    const char* c1 = memchr(p, ':', len);
    if (c1) {
      const char* suffix = c1 + 1;
      const char* c2 = memchr(suffix, ':', len - (size_t)(suffix - p));
      size_t suffix_len = c2 ? (size_t)(c2 - suffix) : len - (size_t)(suffix - p);
      unsigned long skip = c2 ? strtoul(c2 + 1, NULL, 10) : 0;
      if ((size_t)(c1 - p) == strlen(call) && memcmp(p, call, strlen(call)) == 0 &&
          (ends_with(a, suffix, suffix_len) || ends_with(b, suffix, suffix_len))) {
        if (counts[rule]++ >= skip) {
          ++failed;
          return 1;
        }
      }
    }
    p += len;
    if (*p == ';') ++p;
  }
  return 0;
}

typedef int (*path2_fn)(const char*, const char*);
typedef int (*path_fn)(const char*);
typedef int (*fd_fn)(int);
typedef int (*open_fn)(const char*, int, ...);

/* The next definition of `name` after this library: the C library's. */
#define REAL(name, type) \
  static type real_##name; \
  if (!real_##name) real_##name = (type)dlsym(RTLD_NEXT, #name)

int rename(const char* from, const char* to) {
  REAL(rename, path2_fn);
  if (should_fail("rename", from, to)) { errno = EIO; return -1; }
  return real_rename(from, to);
}

int unlink(const char* path) {
  REAL(unlink, path_fn);
  if (should_fail("unlink", path, NULL)) { errno = EIO; return -1; }
  return real_unlink(path);
}

int remove(const char* path) {
  REAL(remove, path_fn);
  if (should_fail("unlink", path, NULL)) { errno = EIO; return -1; }
  return real_remove(path);
}

/* Whether any rule names this call, before the cost of finding a path. */
static int call_named(const char* call) {
  const char* spec = getenv("BW_FAULT");
  size_t n = strlen(call);
  for (const char* p = spec; p && (p = strstr(p, call)) != NULL; p += n)
    if ((p == spec || p[-1] == ';') && p[n] == ':') return 1;
  return 0;
}

static int fd_fails(const char* call, int fd) {
  char link[64], path[4096];
  if (!call_named(call)) return 0;
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n < 0) return 0;
  path[n] = '\0';
  return should_fail(call, path, NULL);
}

int fsync(int fd) {
  REAL(fsync, fd_fn);
  if (fd_fails("fsync", fd)) { errno = EIO; return -1; }
  return real_fsync(fd);
}

int fdatasync(int fd) {
  REAL(fdatasync, fd_fn);
  if (fd_fails("fsync", fd)) { errno = EIO; return -1; }
  return real_fdatasync(fd);
}

ssize_t write(int fd, const void* buf, size_t n) {
  typedef ssize_t (*write_fn)(int, const void*, size_t);
  REAL(write, write_fn);
  if (fd > 2 && fd_fails("write", fd)) { errno = ENOSPC; return -1; }
  return real_write(fd, buf, n);
}

static int open_fails(const char* path, int flags) {
  return (flags & O_ACCMODE) == O_RDONLY && should_fail("open_read", path, NULL);
}

int open(const char* path, int flags, ...) {
  REAL(open, open_fn);
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) { va_list ap; va_start(ap, flags); mode = va_arg(ap, mode_t); va_end(ap); }
  if (open_fails(path, flags)) { errno = EIO; return -1; }
  return real_open(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  REAL(open64, open_fn);
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) { va_list ap; va_start(ap, flags); mode = va_arg(ap, mode_t); va_end(ap); }
  if (open_fails(path, flags)) { errno = EIO; return -1; }
  return real_open64(path, flags, mode);
}

int sync_file_range(int fd, off_t offset, off_t n, unsigned int flags) {
  typedef int (*sfr_fn)(int, off_t, off_t, unsigned int);
  REAL(sync_file_range, sfr_fn);
  if (fd_fails("sync_file_range", fd)) { errno = EIO; return -1; }
  return real_sync_file_range(fd, offset, n, flags);
}

/* posix_fadvise answers its error instead of setting errno. */
int posix_fadvise(int fd, off_t offset, off_t n, int advice) {
  typedef int (*fadvise_fn)(int, off_t, off_t, int);
  REAL(posix_fadvise, fadvise_fn);
  if (fd_fails("fadvise", fd)) return EIO;
  return real_posix_fadvise(fd, offset, n, advice);
}

int posix_fadvise64(int fd, off_t offset, off_t n, int advice) {
  typedef int (*fadvise_fn)(int, off_t, off_t, int);
  REAL(posix_fadvise64, fadvise_fn);
  if (fd_fails("fadvise", fd)) return EIO;
  return real_posix_fadvise64(fd, offset, n, advice);
}
