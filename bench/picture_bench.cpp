// make_jpeg on a 24-megapixel JPEG photo and a large PNG, at the thumbnail and
// the preview side: time (best of several runs) and peak memory above the
// process's resident size before the call, each case in a child process of its
// own. Beside them, the floors: the bare codec decoding the same file (for the
// JPEG also at 1/8 scale, the shrink-on-load that fast thumbnailers use).
//
//   build/bench/bench_picture [runs]   (default 3)
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "fixtures.h"
#include "vault/picture.h"

namespace {

using Clock = std::chrono::steady_clock;

long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

// Runs `f` `runs` times in a child; gives the best time and the peak memory added.
void measure(const char* name, int runs, const std::function<bool()>& f) {
  int fds[2];
  if (pipe(fds) != 0) return;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const long before = rss_kib();
    double best = 1e100;
    bool ok = true;
    for (int i = 0; i < runs; ++i) {
      const auto t0 = Clock::now();
      ok &= f();
      best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    const double result[3] = {best, double(ru.ru_maxrss - before), ok ? 1.0 : 0.0};
    (void)!write(fds[1], result, sizeof result);
    _exit(0);
  }
  close(fds[1]);
  double result[3] = {0, 0, 0};
  (void)!read(fds[0], result, sizeof result);
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  std::printf("%-36s %9.1f ms %9.1f MiB%s\n", name, result[0] * 1e3, result[1] / 1024.0,
              result[2] == 1.0 ? "" : "  (FAILED)");
}

// Smooth gradients with sensor-like noise: compresses like a photo, not like a flat test card.
fixtures::Image photo(std::uint32_t w, std::uint32_t h) {
  fixtures::Image img{w, h, 3, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
  std::mt19937 rng(7);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = img.at(x, y);
      const int n = int(rng() % 17) - 8;
      p[0] = std::uint8_t(std::clamp(int(x * 255 / w) + n, 0, 255));
      p[1] = std::uint8_t(std::clamp(int(y * 255 / h) + n, 0, 255));
      p[2] = std::uint8_t(std::clamp(int((x + y) % 512 / 2) + n, 0, 255));
    }
  return img;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const fixtures::Image img = photo(6000, 4000);
  const fixtures::Bytes jpeg = fixtures::encode_jpeg(img, 90);
  const fixtures::Bytes png = fixtures::encode_png(img);
  std::printf("24 MP JPEG (6000 x 4000, 4:2:0, q90): %.1f MiB; PNG of the same pixels: %.1f MiB\n\n",
              jpeg.size() / 1048576.0, png.size() / 1048576.0);

  auto make = [](const fixtures::Bytes& file, std::uint32_t side, std::uint8_t q) {
    return [&file, side, q] { return bw::make_jpeg(file, side, q).has_value(); };
  };
  auto tj_decode = [&jpeg](int denom) {
    return [&jpeg, denom] {
      tjhandle tj = tjInitDecompress();
      const int w = (6000 + denom - 1) / denom, h = (4000 + denom - 1) / denom;
      std::vector<std::uint8_t> out(std::size_t(w) * h * 3);
      const bool ok = tjDecompress2(tj, jpeg.data(), jpeg.size(), out.data(), w, 0, h, TJPF_RGB, 0) == 0;
      tjDestroy(tj);
      return ok;
    };
  };
  auto png_decode = [&png] {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return false;
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> out(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, out.data(), 0, nullptr) != 0;
  };

  std::printf("%-36s %12s %13s\n", "case", "best time", "peak memory");
  measure("make_jpeg  JPEG  side 320  q82", runs, make(jpeg, 320, 82));
  measure("make_jpeg  JPEG  side 2400 q90", runs, make(jpeg, 2400, 90));
  measure("floor: TurboJPEG decode 1/8", runs, tj_decode(8));
  measure("floor: TurboJPEG decode full", runs, tj_decode(1));
  measure("make_jpeg  PNG   side 320  q82", runs, make(png, 320, 82));
  measure("make_jpeg  PNG   side 2400 q90", runs, make(png, 2400, 90));
  measure("floor: libpng decode full", runs, png_decode);
  return 0;
}
