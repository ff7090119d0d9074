/* Fails chosen file-system and digest calls of the process it is preloaded
 * into, so that tests can reach failure paths that permissions cannot reach
 * under root, and changes a file at a chosen moment of its reading.
 *
 * BW_FAULT holds rules separated by ';', each "call:suffix[:skip[:times]]". A
 * call (rename, unlink, fsync, open_read, write, sync_file_range, fadvise,
 * digest) fails when one of its paths ends with `suffix` and `skip` earlier
 * matching calls of that rule have gone through, at most `times` times (no
 * limit when absent): with ENOSPC for write (a full disk), else with EIO, or
 * with the error a call written "call=EACCES" names (EACCES, EIO, ENOSPC). For
 * rename either path may match; for fsync, write, sync_file_range and fadvise,
 * the path of the descriptor; open_read fails only opens for reading. The
 * digest calls have names for paths: "init", "update" and "final". Counters
 * start again whenever BW_FAULT changes, and after a call made without it.
 *
 * BW_TAMPER holds one rule "event:suffix:action", done once for each value:
 * on an event (open: before a file is opened by a path; read: after a read
 * from it; close: before it is closed) of a file whose path ends with
 * `suffix`, the action changes the file at that path: fifo (a FIFO takes its
 * place), rename (PATH.new is renamed over it, as an editor saves), grow (4096
 * bytes appended), shrink (cut to one byte) or poke (its first byte written
 * over with '!').
 *
 * While BW_TRACE is set, the shim records the directories made (mkdir), the
 * descriptors forced (fsync, fdatasync: the descriptor's path), the renames
 * and the unlinks that succeed, one line each ("mkdir PATH", "fsync PATH",
 * "rename FROM TO", "unlink PATH"); bw_fault_shim_trace() gives the lines
 * since BW_TRACE was last set or changed. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define MAX_RULES 8

static char last_spec[1024];
static unsigned long counts[MAX_RULES];
static unsigned long failed;
/* The error the rule that failed the last call names; 0: the call's own. */
static int rule_errno;

static int fault_errno(int fallback) { return rule_errno ? rule_errno : fallback; }

static int errno_named(const char* name, size_t n) {
  static const struct { const char* name; int value; } known[] = {{"EACCES", EACCES}, {"EIO", EIO}, {"ENOSPC", ENOSPC}};
  for (size_t i = 0; i < sizeof known / sizeof known[0]; ++i)
    if (strlen(known[i].name) == n && memcmp(known[i].name, name, n) == 0) return known[i].value;
  return 0;
}

int bw_fault_shim_loaded(void) { return 1; }
/* How many calls the shim has failed so far, for tests that must show that a
 * call they let fail was made at all. */
unsigned long bw_fault_shim_failed(void) { return failed; }

static int ends_with(const char* s, const char* suffix, size_t n) {
  size_t len = s ? strlen(s) : 0;
  return s && n > 0 && len >= n && memcmp(s + len - n, suffix, n) == 0;
}

/* The value of the switch `name`, NULL when it is unset or empty. `last`
 * keeps the value seen before; `*fresh` tells whether this one differs. */
static const char* switch_value(const char* name, char* last, size_t size, int* fresh) {
  const char* value = getenv(name);
  *fresh = 0;
  if (!value || !*value) {
    last[0] = '\0';
    return NULL;
  }
  if (strncmp(value, last, size) != 0) {
    snprintf(last, size, "%s", value);
    *fresh = 1;
  }
  return value;
}

/* True when this call must fail. */
static int should_fail(const char* call, const char* a, const char* b) {
  int fresh;
  const char* spec = switch_value("BW_FAULT", last_spec, sizeof last_spec, &fresh);
  if (!spec) return 0;
  if (fresh) memset(counts, 0, sizeof counts);
  int rule = 0;
  for (const char* p = spec; *p && rule < MAX_RULES; ++rule) {
    const char* end = strchr(p, ';');
    size_t len = end ? (size_t)(end - p) : strlen(p);
    const char* c1 = memchr(p, ':', len);
    if (c1) {
      const char* suffix = c1 + 1;
      const char* c2 = memchr(suffix, ':', len - (size_t)(suffix - p));
      size_t suffix_len = c2 ? (size_t)(c2 - suffix) : len - (size_t)(suffix - p);
      char* rest = NULL;
      unsigned long skip = c2 ? strtoul(c2 + 1, &rest, 10) : 0;
      unsigned long times = rest && *rest == ':' ? strtoul(rest + 1, NULL, 10) : (unsigned long)-1;
      const char* eq = memchr(p, '=', (size_t)(c1 - p));
      const char* name_end = eq ? eq : c1;
      if ((size_t)(name_end - p) == strlen(call) && memcmp(p, call, strlen(call)) == 0 &&
          (ends_with(a, suffix, suffix_len) || ends_with(b, suffix, suffix_len))) {
        unsigned long seen = counts[rule]++;
        if (seen >= skip && seen - skip < times) {
          ++failed;
          rule_errno = eq ? errno_named(eq + 1, (size_t)(c1 - eq - 1)) : 0;
          return 1;
        }
      }
    }
    p += len;
    if (*p == ';') ++p;
  }
  return 0;
}

/* ---- BW_TRACE ---- */

static char trace_for[256];
static char trace_buf[1 << 16];
static size_t trace_len;

static int tracing(void) {
  int fresh;
  if (!switch_value("BW_TRACE", trace_for, sizeof trace_for, &fresh)) return 0;
  if (fresh) {
    trace_len = 0;
    trace_buf[0] = '\0';
  }
  return 1;
}

/* A full buffer keeps what it has: a test sees the trace end early. */
static void record(const char* call, const char* a, const char* b) {
  int saved = errno;
  if (!tracing()) return;
  int n = snprintf(trace_buf + trace_len, sizeof trace_buf - trace_len, "%s %s%s%s\n", call, a, b ? " " : "",
                   b ? b : "");
  if (n > 0 && (size_t)n < sizeof trace_buf - trace_len) trace_len += (size_t)n;
  else trace_buf[trace_len] = '\0';
  errno = saved;
}

const char* bw_fault_shim_trace(void) {
  if (!tracing()) return "";
  return trace_buf;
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
  if (should_fail("rename", from, to)) { errno = fault_errno(EIO); return -1; }
  int rc = real_rename(from, to);
  if (rc == 0) record("rename", from, to);
  return rc;
}

int unlink(const char* path) {
  REAL(unlink, path_fn);
  if (should_fail("unlink", path, NULL)) { errno = fault_errno(EIO); return -1; }
  int rc = real_unlink(path);
  if (rc == 0) record("unlink", path, NULL);
  return rc;
}

int remove(const char* path) {
  REAL(remove, path_fn);
  if (should_fail("unlink", path, NULL)) { errno = fault_errno(EIO); return -1; }
  int rc = real_remove(path);
  if (rc == 0) record("unlink", path, NULL);
  return rc;
}

int mkdir(const char* path, mode_t mode) {
  typedef int (*mkdir_fn)(const char*, mode_t);
  REAL(mkdir, mkdir_fn);
  int rc = real_mkdir(path, mode);
  if (rc == 0) record("mkdir", path, NULL);
  return rc;
}

/* Whether any rule names this call, before the cost of finding a path. */
static int call_named(const char* call) {
  const char* spec = getenv("BW_FAULT");
  size_t n = strlen(call);
  for (const char* p = spec; p && (p = strstr(p, call)) != NULL; p += n)
    if ((p == spec || p[-1] == ';') && (p[n] == ':' || p[n] == '=')) return 1;
  return 0;
}

/* The path of a descriptor; false when it has none. */
static int fd_path(int fd, char* path, size_t size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, size - 1);
  if (n < 0) return 0;
  path[n] = '\0';
  return 1;
}

static int fd_fails(const char* call, int fd) {
  char path[4096];
  if (!call_named(call) || !fd_path(fd, path, sizeof path)) return 0;
  return should_fail(call, path, NULL);
}

static void record_fd(const char* call, int fd) {
  char path[4096];
  int saved = errno;
  if (tracing() && fd_path(fd, path, sizeof path)) record(call, path, NULL);
  errno = saved;
}

int fsync(int fd) {
  REAL(fsync, fd_fn);
  if (fd_fails("fsync", fd)) { errno = fault_errno(EIO); return -1; }
  int rc = real_fsync(fd);
  if (rc == 0) record_fd("fsync", fd);
  return rc;
}

int fdatasync(int fd) {
  REAL(fdatasync, fd_fn);
  if (fd_fails("fsync", fd)) { errno = fault_errno(EIO); return -1; }
  int rc = real_fdatasync(fd);
  if (rc == 0) record_fd("fsync", fd);
  return rc;
}

ssize_t write(int fd, const void* buf, size_t n) {
  typedef ssize_t (*write_fn)(int, const void*, size_t);
  REAL(write, write_fn);
  if (fd > 2 && fd_fails("write", fd)) { errno = fault_errno(ENOSPC); return -1; }
  return real_write(fd, buf, n);
}

static void tamper(const char* event, const char* path);

static int open_fails(const char* path, int flags) {
  return (flags & O_ACCMODE) == O_RDONLY && should_fail("open_read", path, NULL);
}

int open(const char* path, int flags, ...) {
  REAL(open, open_fn);
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) { va_list ap; va_start(ap, flags); mode = va_arg(ap, mode_t); va_end(ap); }
  tamper("open", path);
  if (open_fails(path, flags)) { errno = fault_errno(EIO); return -1; }
  return real_open(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  REAL(open64, open_fn);
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) { va_list ap; va_start(ap, flags); mode = va_arg(ap, mode_t); va_end(ap); }
  tamper("open", path);
  if (open_fails(path, flags)) { errno = fault_errno(EIO); return -1; }
  return real_open64(path, flags, mode);
}

int sync_file_range(int fd, off_t offset, off_t n, unsigned int flags) {
  typedef int (*sfr_fn)(int, off_t, off_t, unsigned int);
  REAL(sync_file_range, sfr_fn);
  if (fd_fails("sync_file_range", fd)) { errno = fault_errno(EIO); return -1; }
  return real_sync_file_range(fd, offset, n, flags);
}

/* posix_fadvise answers its error instead of setting errno. */
int posix_fadvise(int fd, off_t offset, off_t n, int advice) {
  typedef int (*fadvise_fn)(int, off_t, off_t, int);
  REAL(posix_fadvise, fadvise_fn);
  if (fd_fails("fadvise", fd)) return fault_errno(EIO);
  return real_posix_fadvise(fd, offset, n, advice);
}

int posix_fadvise64(int fd, off_t offset, off_t n, int advice) {
  typedef int (*fadvise_fn)(int, off_t, off_t, int);
  REAL(posix_fadvise64, fadvise_fn);
  if (fd_fails("fadvise", fd)) return fault_errno(EIO);
  return real_posix_fadvise64(fd, offset, n, advice);
}

/* ---- BW_TAMPER ---- */

static char tampered_for[1024];

static void tamper_with(const char* action, const char* path) {
  REAL(open, open_fn);
  REAL(rename, path2_fn);
  REAL(unlink, path_fn);
  typedef ssize_t (*write_fn)(int, const void*, size_t);
  REAL(write, write_fn);
  REAL(close, fd_fn);
  if (strcmp(action, "fifo") == 0) {
    real_unlink(path);
    mkfifo(path, 0600);
  } else if (strcmp(action, "rename") == 0) {
    char from[4200];
    snprintf(from, sizeof from, "%s.new", path);
    real_rename(from, path);
  } else if (strcmp(action, "shrink") == 0) {
    if (truncate(path, 1) != 0) return;
  } else if (strcmp(action, "grow") == 0 || strcmp(action, "poke") == 0) {
    int grow = action[0] == 'g';
    int fd = real_open(path, O_WRONLY | (grow ? O_APPEND : 0));
    if (fd < 0) return;
    char bytes[4096];
    memset(bytes, '!', sizeof bytes);
    if (real_write(fd, bytes, grow ? sizeof bytes : 1) < 0) { /* the test then sees no change */ }
    real_close(fd);
  }
}

/* Does the BW_TAMPER action when `event` happens to a file at `path`. */
static void tamper(const char* event, const char* path) {
  const char* spec = getenv("BW_TAMPER");
  if (!spec || !*spec) {
    tampered_for[0] = '\0';
    return;
  }
  if (!path || strncmp(spec, tampered_for, sizeof tampered_for) == 0) return;
  const char* c1 = strchr(spec, ':');
  const char* c2 = strrchr(spec, ':');
  size_t n = strlen(event);
  if (!c1 || c2 == c1 || (size_t)(c1 - spec) != n || memcmp(spec, event, n) != 0) return;
  if (!ends_with(path, c1 + 1, (size_t)(c2 - c1 - 1))) return;
  snprintf(tampered_for, sizeof tampered_for, "%s", spec);
  tamper_with(c2 + 1, path);
}

static void tamper_fd(const char* event, int fd) {
  char path[4096];
  const char* spec = getenv("BW_TAMPER");
  if (!spec || !*spec) {
    tampered_for[0] = '\0';
    return;
  }
  if (fd > 2 && strncmp(spec, event, strlen(event)) == 0 && fd_path(fd, path, sizeof path)) tamper(event, path);
}

ssize_t read(int fd, void* buf, size_t n) {
  typedef ssize_t (*read_fn)(int, void*, size_t);
  REAL(read, read_fn);
  ssize_t got = real_read(fd, buf, n);
  int saved = errno;
  tamper_fd("read", fd);
  errno = saved;
  return got;
}

int close(int fd) {
  REAL(close, fd_fn);
  tamper_fd("close", fd);
  return real_close(fd);
}

/* ---- digests ---- */

typedef int (*digest_init_fn)(void*, const void*, void*);
typedef int (*digest_update_fn)(void*, const void*, size_t);
typedef int (*digest_final_fn)(void*, unsigned char*, unsigned int*);

int EVP_DigestInit_ex(void* ctx, const void* type, void* engine) {
  REAL(EVP_DigestInit_ex, digest_init_fn);
  if (call_named("digest") && should_fail("digest", "init", NULL)) return 0;
  return real_EVP_DigestInit_ex(ctx, type, engine);
}

int EVP_DigestUpdate(void* ctx, const void* data, size_t n) {
  REAL(EVP_DigestUpdate, digest_update_fn);
  if (call_named("digest") && should_fail("digest", "update", NULL)) return 0;
  return real_EVP_DigestUpdate(ctx, data, n);
}

int EVP_DigestFinal_ex(void* ctx, unsigned char* md, unsigned int* n) {
  REAL(EVP_DigestFinal_ex, digest_final_fn);
  if (call_named("digest") && should_fail("digest", "final", NULL)) return 0;
  return real_EVP_DigestFinal_ex(ctx, md, n);
}
