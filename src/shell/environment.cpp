// The process's environment, set before anything else runs: what the libraries
// read as they load, what WebKit's helper processes get and what the programs
// opened for the user get.
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <malloc.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/launcher.h"
#include "shell/shell.h"

extern char** environ;

namespace bw::shell {
namespace {

// Set in the process started again, to the process's name as its first start
// had it (a start through /proc/self/exe would be named "exe"), with the user's
// own values of what was set for it (each only when the user had it); taken out
// again at once.
constexpr const char* kStarted = "BW_STARTED_AGAIN";
constexpr const char* kOwnMalloc = "BW_OWN_Malloc";
constexpr const char* kOwnTunables = "BW_OWN_GLIBC_TUNABLES";

// What this process frees goes back overwritten: WebKit's own copies of the
// page's calls and answers (typed keys, pictures) pass through here, out of
// reach of anything else. WebKit hands its allocations to the C library's
// allocator only when `Malloc` is set as its libraries load, before main; the
// C library overwrites what is freed (perturb) but skips the blocks its
// per-thread cache takes, up to about 1 KB, unless that cache is off. Both are
// read only as the process starts.
constexpr const char* kWipeTunables = "glibc.malloc.perturb=165:glibc.malloc.tcache_count=0";

// The page's canvases take their pixels, some hundreds of KB each, from the C library's
// allocator, which maps a block that large and unmaps it when freed, but raises that
// threshold to the size of the first one freed: from then on it serves them from its heap,
// and keeps there what a grid once drew after the grid has gone. The helper processes
// keep the threshold where it starts. They keep WebKit's own allocator, which gives
// freed memory back to the system (the C library's keeps what the page once held; the
// page's process ends at lock anyway).
constexpr const char* kHelperTunables = "glibc.malloc.mmap_threshold=131072";

// The page paints its tiles with the CPU (compositing stays on the GPU). What it
// paints is text, flat colours and small pictures, cheap on the CPU; painted
// through GL it costs as much again wherever GL itself runs on the CPU (a
// machine without a GPU, a remote or virtual display), and there a scroll
// through a grid of pictures ends frames late. A value of the user's own is kept.
constexpr const char* kCpuPainting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

std::optional<std::string> value_of(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
}

std::string with_own(const std::optional<std::string>& own, const char* tunables) {
  return own && !own->empty() ? *own + ":" + tunables : std::string(tunables);
}

bool named(const char* entry, const char* name) {
  std::size_t n = std::strlen(name);
  return std::strncmp(entry, name, n) == 0 && entry[n] == '=';
}

// The main program as it was loaded: its program headers and the loader it names.
struct MainProgram {
  const ElfW(Phdr)* headers = nullptr;
  std::size_t count = 0;
  const char* interpreter = nullptr;
};

MainProgram main_program() {
  MainProgram main;
  // The first object is always the main program.
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* out) {
        auto* m = static_cast<MainProgram*>(out);
        m->headers = info->dlpi_phdr;
        m->count = info->dlpi_phnum;
        for (std::size_t i = 0; i < m->count; ++i) {
          if (info->dlpi_phdr[i].p_type == PT_INTERP)
            m->interpreter = reinterpret_cast<const char*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
        }
        return 1;
      },
      &main);
  return main;
}

// Whether the file is the main program: its program headers are the ones loaded.
bool holds_program(const char* path, const MainProgram& main) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ElfW(Ehdr) elf{};
  bool same = ::pread(fd, &elf, sizeof elf, 0) == static_cast<ssize_t>(sizeof elf) &&
              std::memcmp(elf.e_ident, ELFMAG, SELFMAG) == 0 && elf.e_phentsize == sizeof(ElfW(Phdr)) &&
              elf.e_phnum == main.count && main.count > 0;
  if (same) {
    std::vector<ElfW(Phdr)> headers(main.count);
    const auto size = static_cast<ssize_t>(main.count * sizeof(ElfW(Phdr)));
    same = ::pread(fd, headers.data(), size, static_cast<off_t>(elf.e_phoff)) == size &&
           std::memcmp(headers.data(), main.headers, size) == 0;
  }
  ::close(fd);
  return same;
}

bool same_file(const char* a, const char* b) {
  struct stat sa {}, sb {};
  return ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The command line the process was started with, as the kernel keeps it.
std::optional<std::vector<std::string>> started_command() {
  int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char chunk[4096];
  ssize_t n;
  while ((n = ::read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(n));
  ::close(fd);
  if (n < 0 || text.empty() || text.back() != '\0') return std::nullopt;
  std::vector<std::string> args;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\0', at);
    args.emplace_back(text, at, end - at);
    at = end + 1;
  }
  return args;
}

// What /proc/self/exe must be given to run this program again as it was
// started: the program's own arguments when the kernel started the program
// itself; the whole command line when its loader was run with the program's
// name and the loader's own options (the loader is then /proc/self/exe, and
// main's arguments are only what follows the program's name). Nothing when
// /proc/self/exe is neither.
std::optional<std::vector<std::string>> command_to_start_again(char** argv) {
  const MainProgram main = main_program();
  std::vector<std::string> own;
  for (char** a = argv; *a != nullptr; ++a) own.emplace_back(*a);
  if (holds_program("/proc/self/exe", main)) return own;
  if (main.interpreter == nullptr || !same_file("/proc/self/exe", main.interpreter)) return std::nullopt;
  auto command = started_command();
  // The loader's command line ends with what main got after the program's name.
  const std::size_t after = own.empty() ? 0 : own.size() - 1;
  if (!command || command->size() <= after + 1 || !std::equal(own.end() - after, own.end(), command->end() - after))
    return std::nullopt;
  return command;
}

// Starts this program again in place (the same process, command line and
// descriptors) with the variables the libraries read as they load. Returns
// only when that failed or cannot be done: the process then runs as it is.
void start_again(char** argv) {
  auto command = command_to_start_again(argv);
  if (!command) {
    std::fputs("Not started again with the allocator settings: cannot tell how this program was started.\n", stderr);
    return;
  }
  const auto own_malloc = value_of("Malloc");
  const auto own_tunables = value_of("GLIBC_TUNABLES");
  char comm[32] = "burrowlock";
  if (int fd = ::open("/proc/self/comm", O_RDONLY | O_CLOEXEC); fd >= 0) {
    ssize_t n = ::read(fd, comm, sizeof comm - 1);
    if (n > 0) comm[n - (comm[n - 1] == '\n' ? 1 : 0)] = '\0';
    ::close(fd);
  }
  std::vector<std::string> set{std::string(kStarted) + "=" + comm, "Malloc=1",
                               "GLIBC_TUNABLES=" + with_own(own_tunables, kWipeTunables)};
  if (own_malloc) set.push_back(std::string(kOwnMalloc) + "=" + *own_malloc);
  if (own_tunables) set.push_back(std::string(kOwnTunables) + "=" + *own_tunables);
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    bool replaced = false;
    for (const char* name : {kStarted, kOwnMalloc, kOwnTunables, "Malloc", "GLIBC_TUNABLES"})
      replaced = replaced || named(*e, name);
    if (!replaced) env.push_back(*e);
  }
  for (auto& s : set) env.push_back(s.data());
  env.push_back(nullptr);
  std::vector<char*> args;
  for (auto& a : *command) args.push_back(a.data());
  args.push_back(nullptr);
  ::execve("/proc/self/exe", args.data(), env.data());
  std::fputs("Not started again with the allocator settings: the start failed.\n", stderr);
}

void put_back(const char* name, const std::optional<std::string>& value) {
  if (value)
    ::setenv(name, value->c_str(), 1);
  else
    ::unsetenv(name);
}

// WebKit opens its remote inspector to whoever names a port in these
// variables, and the inspector can run script in the page and so call the
// bridge. Only a test build keeps the one WebKitWebDriver sets.
void clear_inspector_environment() {
  ::unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
#ifndef BW_TEST_AUTOMATION
  ::unsetenv("WEBKIT_INSPECTOR_SERVER");
#endif
}

}  // namespace

void set_up_environment(char** argv) {
  if (std::getenv(kStarted) == nullptr) start_again(argv);
  if (const char* comm = std::getenv(kStarted); comm != nullptr) {
    if (*comm != '\0') ::prctl(PR_SET_NAME, comm);
    // The user's own values are those the first start saw.
    put_back("Malloc", value_of(kOwnMalloc));
    put_back("GLIBC_TUNABLES", value_of(kOwnTunables));
    for (const char* name : {kStarted, kOwnMalloc, kOwnTunables}) ::unsetenv(name);
  }
  // Where the start again failed, the C library still overwrites the larger blocks.
  ::mallopt(M_PERTURB, 0xa5);
  clear_inspector_environment();
  platform::set_for_helpers_only("Malloc", std::nullopt);
  if (!value_of(kCpuPainting)) platform::set_for_helpers_only(kCpuPainting, "1");
  platform::set_for_helpers_only("GLIBC_TUNABLES", with_own(value_of("GLIBC_TUNABLES"), kHelperTunables));
}

}  // namespace bw::shell
