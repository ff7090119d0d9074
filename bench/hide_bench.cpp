// Hiding and restoring a large file against the bare file work the same bytes
// need: `cp` plus a full flush plus one read back (hiding writes, flushes and
// reads the blob again), and `cp` plus a full flush (restoring). Also the
// peak resident memory of each, which must not grow with the file.
//
//   build/bench/bench_hide [MiB] [dir]   (default 1024 MiB in the system temporary directory)
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/launcher.h"
#include "vault/crypto.h"
#include "vault/durable.h"
#include "vault/hide.h"
#include "vault/restore.h"
#include "vault/vault.h"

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

template <class F>
double timed(F&& f) {
  auto t0 = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - t0).count();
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
}

void flush_file(const fs::path& p) {
  bw::UniqueFd fd = bw::open_fd(p, O_RDONLY);
  if (!fd || bw::platform::full_fsync(fd.get()) != 0) std::abort();
}

void read_all(const fs::path& p) {
  bw::UniqueFd fd = bw::open_fd(p, O_RDONLY);
  std::vector<char> buf(1 << 20);
  while (::read(fd.get(), buf.data(), buf.size()) > 0) {
  }
}

void cp_file(const fs::path& from, const fs::path& to) {
  if (!bw::platform::run_and_wait({"/bin/cp", from.string(), to.string()})) std::abort();
}

struct Run {
  double seconds;
  long peak_over_idle_kib;
  long peak_kib;
};

template <class F>
Run measured(F&& f) {
  reset_peak();
  long idle = status_kib("VmRSS:");
  double s = timed(f);
  long peak = status_kib("VmHWM:");
  return {s, peak - idle, peak};
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
  const fs::path dir = base / ("bw-hide-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir / "work");
  const fs::path src = dir / "work" / "big.bin";
  const std::size_t size = mib << 20;

  bw::Vault vault{dir / "vault", dir / "tmp", std::nullopt};
  if (!bw::init_vault(vault, bw::SecretString("benchmark vault key"))) std::abort();

  std::printf("file: %zu MiB in %s\n", mib, base.c_str());
  for (std::size_t this_size : {size / 16, size}) {
    write_source(src, this_size);
    flush_file(src);
    const fs::path copy_path = dir / "work" / "copy.bin";
    Run cp_verify = measured([&] {
      cp_file(src, copy_path);
      flush_file(copy_path);
      read_all(copy_path);
    });
    fs::remove(copy_path);
    Run cp_only = measured([&] {
      cp_file(src, copy_path);
      flush_file(copy_path);
    });
    fs::remove(copy_path);

    std::string id;
    Run hide = measured([&] {
      auto item = bw::protect_file(vault, src.string(), std::nullopt);
      if (!item) std::abort();
      id = item->id;
    });
    const fs::path back = dir / "work" / "restored.bin";
    Run restore = measured([&] {
      if (!bw::restore_entry(vault, id, back.string())) std::abort();
    });
    fs::remove(back);

    const double m = static_cast<double>(this_size) / (1 << 20);
    std::printf("%6.0f MiB  cp+fsync+read %7.1f MiB/s | hide    %7.1f MiB/s  ratio %.2f  peak %ld KiB (+%ld)\n", m,
                m / cp_verify.seconds, m / hide.seconds, hide.seconds / cp_verify.seconds, hide.peak_kib,
                hide.peak_over_idle_kib);
    std::printf("%6.0f MiB  cp+fsync      %7.1f MiB/s | restore %7.1f MiB/s  ratio %.2f  peak %ld KiB (+%ld)\n", m,
                m / cp_only.seconds, m / restore.seconds, restore.seconds / cp_only.seconds, restore.peak_kib,
                restore.peak_over_idle_kib);
  }
  bw::lock_vault(vault);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
