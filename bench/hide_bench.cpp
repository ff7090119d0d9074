// Hiding and restoring a large file against the tools that do the same bytes'
// work, measured in the same run on the same file system:
//   hide    vs `cp` + `sync FILE` + one read back of the copy (hiding writes,
//           flushes and reads the blob again)
//   hide    vs `age -e -r` + `sync FILE` (encryption and flush, no read back)
//   restore vs `cp` + `sync FILE`
// and the peak resident memory of hiding and restoring over the idle process,
// which must not grow with the file.
//
// Every round runs each of the four in a rotated order; before each timed step
// the input file's cached pages are dropped (all of it is on the disk by then),
// so that every command starts from the same state. The figures are medians of
// the rounds, with the range of the per-round ratios.
//
//   build/bench/bench_hide [MiB] [dir] [rounds]   (default 1024 MiB, the system temporary directory, 5)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "base/ids.h"
#include "vault/durable.h"
#include "vault/hide.h"
#include "vault/restore.h"
#include "vault/stream.h"
#include "vault/vault.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

long status_kib(const char* field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::string(field).size(), nullptr, 10);
  return -1;
}

// Starts the peak resident size again from the current one.
void reset_peak() {
  std::ofstream f("/proc/self/clear_refs");
  f << "5";
}

void write_source(const fs::path& p, std::size_t size) {
  std::vector<std::uint8_t> chunk(8 << 20);
  bw::random_bytes(chunk);
  bw::UniqueFd fd = bw::open_fd(p, O_WRONLY | O_CREAT | O_TRUNC);
  for (std::size_t done = 0; done < size;) {
    std::size_t n = std::min(chunk.size(), size - done);
    if (bw::write_all(fd.get(), std::span(chunk.data(), n))) std::abort();
    done += n;
  }
  if (bw::platform::full_fsync(fd.get()) != 0) std::abort();
}

// The file leaves the page cache (it is clean: everything here is flushed).
void drop_cached(const fs::path& p) {
  bw::UniqueFd fd = bw::open_fd(p, O_RDONLY);
  if (!fd || ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED) != 0) std::abort();
}

// Runs a reference tool (a path, not searched for) with its standard streams on
// /dev/null and waits for it; anything but a clean exit stops the benchmark.
void run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd)
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  pid_t pid = -1;
  int status = 0;
  const bool started = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  if (!started || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "failed: %s\n", argv.back().c_str());
    std::abort();
  }
}

// The recipient of a fresh age identity in `dir`; empty without age.
std::string age_recipient(const fs::path& dir) {
  if (!fs::exists("/usr/bin/age") || !fs::exists("/usr/bin/age-keygen")) return {};
  const fs::path key = dir / "age.key";
  run({"/usr/bin/age-keygen", "-o", key.string()});
  std::ifstream f(key);
  std::string line;
  const std::string tag = "# public key: ";
  while (std::getline(f, line))
    if (line.rfind(tag, 0) == 0) return line.substr(tag.size());
  return {};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Row {
  const char* what;
  std::vector<double> ours, reference;
};

void print_row(const Row& r, double mib) {
  if (r.reference.empty()) {
    std::printf("%-40s %8.2f s  (reference not installed)\n", r.what, median(r.ours));
    return;
  }
  std::vector<double> ratios;
  for (std::size_t i = 0; i < r.ours.size(); ++i) ratios.push_back(r.ours[i] / r.reference[i]);
  auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
  const double ours = median(r.ours), ref = median(r.reference);
  std::printf("%-40s %6.2f s %6.0f MiB/s | %6.2f s %6.0f MiB/s | %5.2f x (%.2f-%.2f)\n", r.what, ours, mib / ours, ref,
              mib / ref, ours / ref, *lo, *hi);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  const fs::path dir = base / ("bw-hide-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir / "work");
  const fs::path src = dir / "work" / "big.bin";
  const fs::path copy = dir / "work" / "copy.bin";
  const fs::path sealed = dir / "work" / "copy.age";
  const std::size_t size = mib << 20;

  bw::Vault vault{dir / "vault", dir / "tmp", std::nullopt};
  if (!bw::init_vault(vault, bw::SecretString("benchmark vault key"))) std::abort();
  const std::string recipient = age_recipient(dir);
  write_source(src, size);
  // Idle: the unlocked vault before the first hiding. Memory that a hiding
  // keeps for later (the allocator's free lists) counts against the next run.
  const long idle = status_kib("VmRSS:");

  Row hide_vs_cp{"hide vs cp + sync + read back", {}, {}};
  Row hide_vs_age{"hide vs age -e -r + sync", {}, {}};
  Row restore_vs_cp{"restore vs cp + sync", {}, {}};
  long hide_peak = 0, restore_peak = 0, hide_over = 0, restore_over = 0;
  double hide_s = 0, restore_s = 0;

  auto timed = [](const std::function<void()>& f) {
    auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
  };
  const std::function<void()> steps[] = {
      [&] {
        drop_cached(src);
        hide_vs_cp.reference.push_back(timed([&] {
          run({"/bin/sh", "-c", "cp -- \"$1\" \"$2\" && sync -- \"$2\" && cat -- \"$2\" > /dev/null", "sh", src.string(),
               copy.string()});
        }));
        fs::remove(copy);
      },
      [&] {
        drop_cached(src);
        restore_vs_cp.reference.push_back(timed([&] {
          run({"/bin/sh", "-c", "cp -- \"$1\" \"$2\" && sync -- \"$2\"", "sh", src.string(), copy.string()});
        }));
        fs::remove(copy);
      },
      [&] {
        if (recipient.empty()) return;
        drop_cached(src);
        hide_vs_age.reference.push_back(timed([&] {
          run({"/bin/sh", "-c", "/usr/bin/age -e -r \"$1\" -o \"$3\" -- \"$2\" && sync -- \"$3\"", "sh", recipient,
               src.string(), sealed.string()});
        }));
        fs::remove(sealed);
      },
      [&] {
        // The restore puts the source back where it was for the next round.
        drop_cached(src);
        std::string id;
        reset_peak();
        hide_s = timed([&] {
          auto item = bw::protect_file(vault, src.string(), std::nullopt);
          if (!item) std::abort();
          id = item->id;
        });
        hide_peak = std::max(hide_peak, status_kib("VmHWM:"));
        hide_over = std::max(hide_over, status_kib("VmHWM:") - idle);
        drop_cached(bw::blob_path(vault.vault_dir, id));
        reset_peak();
        restore_s = timed([&] {
          if (!bw::restore_entry(vault, id, src.string())) std::abort();
        });
        restore_peak = std::max(restore_peak, status_kib("VmHWM:"));
        restore_over = std::max(restore_over, status_kib("VmHWM:") - idle);
        if (fs::file_size(src) != size) std::abort();
        hide_vs_cp.ours.push_back(hide_s);
        hide_vs_age.ours.push_back(hide_s);
        restore_vs_cp.ours.push_back(restore_s);
      },
  };
  constexpr int kSteps = static_cast<int>(std::size(steps));
  for (int round = 0; round < rounds; ++round)
    for (int k = 0; k < kSteps; ++k) steps[(round + k) % kSteps]();

  std::printf("file: %zu MiB in %s, medians of %d interleaved rounds\n", mib, base.c_str(), rounds);
  std::printf("%-40s %-24s | %-24s | ratio (range)\n", "", "ours", "reference");
  for (const Row* r : {&hide_vs_cp, &hide_vs_age, &restore_vs_cp}) print_row(*r, static_cast<double>(mib));
  std::printf("peak memory over idle: hiding +%ld KiB (peak %ld KiB), restoring +%ld KiB (peak %ld KiB)\n", hide_over,
              hide_peak, restore_over, restore_peak);
  bw::lock_vault(vault);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
