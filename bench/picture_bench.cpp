// make_jpeg against vipsthumbnail on the same picture files: a photo-like
// 24-megapixel picture stored as JPEG, PNG and WebP, each made into a
// thumbnail (side 320, quality 82) and a preview (side 2400, quality 90).
// Both sides start from the file on disk and end with the JPEG bytes; each
// run is a process of its own (ours forked, vipsthumbnail executed), the
// rounds are interleaved, and every row prints the medians and their ratio.
// vipsthumbnail writes the same size, quality and chroma sampling (4:4:4, no
// metadata) as make_jpeg; it runs with its default threads, and with one
// thread for comparison.
//
//   build/bench/bench_picture [rounds [width height]]   (default 5 6000 4000)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "vault/pictures/picture.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

fixtures::Bytes read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  fixtures::Bytes bytes(fs::file_size(path));
  in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
  return bytes;
}

void write_all(const fs::path& path, const fixtures::Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Width and height from a JPEG's frame header; 0 × 0 when there is none.
std::pair<unsigned, unsigned> jpeg_size(const fixtures::Bytes& j) {
  for (std::size_t pos = 2; pos + 9 < j.size();) {
    if (j[pos] != 0xff) return {0, 0};
    const unsigned marker = j[pos + 1];
    const std::size_t len = std::size_t{j[pos + 2]} << 8 | j[pos + 3];
    if (marker >= 0xc0 && marker <= 0xc2) return {j[pos + 7] << 8 | j[pos + 8], j[pos + 5] << 8 | j[pos + 6]};
    pos += 2 + len;
  }
  return {0, 0};
}

// Smooth shading, a few hard-edged shapes and fine grain, in every channel:
// compresses like a photo, not like a flat test card. Deterministic.
fixtures::Image photo(std::uint32_t w, std::uint32_t h) {
  fixtures::Image img{w, h, 3, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
  std::vector<float> sx(w), sy(h), sd(w + h);
  for (std::uint32_t x = 0; x < w; ++x) sx[x] = float(50 * std::sin(x * 9.0 / w) + 20 * std::sin(x * 61.0 / w));
  for (std::uint32_t y = 0; y < h; ++y) sy[y] = float(40 * std::cos(y * 7.0 / h) + 15 * std::sin(y * 47.0 / h));
  for (std::uint32_t d = 0; d < w + h; ++d) sd[d] = float(35 * std::sin(d * 13.0 / (w + h)));
  struct Disc {
    double cx, cy, r;
    int dr, dg, db;
  };
  const Disc discs[] = {{0.3, 0.4, 0.18, 60, -30, -20}, {0.7, 0.6, 0.12, -50, 40, 10}, {0.55, 0.2, 0.07, 20, 20, 70}};
  std::uint32_t seed = 12345;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int grain = int(seed >> 29) - 4;
      int r = 120 + int(sx[x] + sy[y]), g = 110 + int(sd[x + y] + sy[y] / 2), b = 100 + int(sx[x] / 2 - sd[x + y]);
      for (const Disc& d : discs) {
        const double dx = x - d.cx * w, dy = y - d.cy * h, rr = d.r * h;
        if (dx * dx + dy * dy < rr * rr) r += d.dr, g += d.dg, b += d.db;
      }
      std::uint8_t* p = img.at(x, y);
      p[0] = std::uint8_t(std::clamp(r + grain, 0, 255));
      p[1] = std::uint8_t(std::clamp(g + grain, 0, 255));
      p[2] = std::uint8_t(std::clamp(b + grain, 0, 255));
    }
  return img;
}

struct Sample {
  double seconds = 0;
  double peak_mib = 0;
  bool ok = false;
};

// make_jpeg in a child of its own, from reading the file to the JPEG bytes.
Sample run_ours(const fs::path& input, std::uint32_t side, std::uint8_t quality, const fs::path& output) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const long before = rss_kib();
    const auto t0 = Clock::now();
    const fixtures::Bytes file = read_all(input);
    auto jpeg = bw::make_jpeg(file, side, quality);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    if (jpeg) write_all(output, fixtures::Bytes(jpeg->begin(), jpeg->end()));
    const double result[3] = {seconds, double(ru.ru_maxrss - before) / 1024.0, jpeg ? 1.0 : 0.0};
    (void)!write(fds[1], result, sizeof result);
    _exit(0);
  }
  close(fds[1]);
  double result[3] = {0, 0, 0};
  (void)!read(fds[0], result, sizeof result);
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return {result[0], result[1], result[2] == 1.0};
}

// vipsthumbnail as a command line, with the same size, quality and sampling.
Sample run_vips(const fs::path& input, std::uint32_t side, std::uint8_t quality, const fs::path& output,
                bool one_thread) {
  const std::string size = std::to_string(side) + "x" + std::to_string(side) + ">";  // never enlarged
  const std::string out = output.string() + "[Q=" + std::to_string(quality) + ",strip,subsample-mode=off]";
  const auto t0 = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (one_thread)
      execlp("vipsthumbnail", "vipsthumbnail", input.c_str(), "--size", size.c_str(), "-o", out.c_str(),
             "--vips-concurrency=1", static_cast<char*>(nullptr));
    else
      execlp("vipsthumbnail", "vipsthumbnail", input.c_str(), "--size", size.c_str(), "-o", out.c_str(),
             static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  return {seconds, 0, WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Case {
  Case(const char* n, fs::path in, std::uint32_t s, std::uint8_t q) : name(n), input(std::move(in)), side(s), quality(q) {}
  const char* name;
  fs::path input;
  std::uint32_t side;
  std::uint8_t quality;
  std::vector<double> ours, vips, vips1, peak;
  bool ok = true;
  bool same_size = true;
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::uint32_t width = argc > 3 ? std::uint32_t(std::atoi(argv[2])) : 6000;
  const std::uint32_t height = argc > 3 ? std::uint32_t(std::atoi(argv[3])) : 4000;
  if (width == 0 || height == 0) return 2;

  char dir_template[] = "/tmp/bench_picture.XXXXXX";
  if (!mkdtemp(dir_template)) return 1;
  const fs::path dir = dir_template;
  {
    const fixtures::Image img = photo(width, height);
    write_all(dir / "photo.jpg", fixtures::encode_jpeg(img, 90));
    write_all(dir / "photo.png", fixtures::encode_png(img));
    write_all(dir / "photo.webp", fixtures::encode_webp(img, false));
  }
  std::printf("%u x %u photo: JPEG q90 4:2:0 %.1f MiB, PNG %.1f MiB, WebP lossy q95 %.1f MiB; %d rounds\n\n", width,
              height, fs::file_size(dir / "photo.jpg") / 1048576.0, fs::file_size(dir / "photo.png") / 1048576.0,
              fs::file_size(dir / "photo.webp") / 1048576.0, rounds);

  std::vector<Case> cases = {
      {"thumbnail 320  JPEG", dir / "photo.jpg", 320, 82},
      {"preview  2400  JPEG", dir / "photo.jpg", 2400, 90},
      {"thumbnail 320  PNG ", dir / "photo.png", 320, 82},
      {"preview  2400  PNG ", dir / "photo.png", 2400, 90},
      {"thumbnail 320  WebP", dir / "photo.webp", 320, 82},
      {"preview  2400  WebP", dir / "photo.webp", 2400, 90},
  };
  for (int r = 0; r < rounds; ++r) {
    for (Case& c : cases) {
      const fs::path ours = dir / "ours.jpg", vips = dir / "vips.jpg";
      const Sample a = run_ours(c.input, c.side, c.quality, ours);
      const Sample b = run_vips(c.input, c.side, c.quality, vips, false);
      const Sample b1 = run_vips(c.input, c.side, c.quality, vips, true);
      c.ok &= a.ok && b.ok && b1.ok;
      c.ours.push_back(a.seconds);
      c.peak.push_back(a.peak_mib);
      c.vips.push_back(b.seconds);
      c.vips1.push_back(b1.seconds);
      if (a.ok && b.ok) c.same_size &= jpeg_size(read_all(ours)) == jpeg_size(read_all(vips));
    }
  }

  std::printf("%-20s %10s %8s %12s %12s %9s %9s\n", "case (medians)", "make_jpeg", "peak", "vipsthumb",
              "vips 1 thr", "ratio", "ratio 1t");
  bool all_ok = true;
  for (const Case& c : cases) {
    const double ours = median(c.ours), vips = median(c.vips), vips1 = median(c.vips1);
    std::printf("%-20s %7.1f ms %4.0f MiB %9.1f ms %9.1f ms %8.2fx %8.2fx%s%s\n", c.name, ours * 1e3, median(c.peak),
                vips * 1e3, vips1 * 1e3, vips > 0 ? ours / vips : 0.0, vips1 > 0 ? ours / vips1 : 0.0,
                c.ok ? "" : "  (FAILED)", c.same_size ? "" : "  (output sizes differ)");
    all_ok &= c.ok && c.same_size;
  }
  fs::remove_all(dir);
  return all_ok ? 0 : 1;
}
