// Writes the fuzz seeds of the BMP and GIF kinds that only our own readers
// read: picture_seeds DIR (fuzz/seeds/make_jpeg).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "fixtures.h"

namespace {

using namespace fixtures;

// Indices of `colours` colours in a fixed pseudo-random order, some runs among them.
Indexed sample(std::uint32_t width, std::uint32_t height, unsigned colours) {
  // Each colour adds three bytes, (i*37, i*91+50, 255-i*13) cut to 8 bits, so colour 2 is (74,
  // 232, 229) and colour 3 wraps its green to 67.
  Indexed pic{width, height, {}, {}};
  for (unsigned i = 0; i < colours; ++i)
    pic.palette.insert(pic.palette.end(), {std::uint8_t(i * 37), std::uint8_t(i * 91 + 50), std::uint8_t(255 - i * 13)});
  std::uint32_t seed = 11;
  // In the left third of each row (x < width/3) the index is the row number modulo `colours`,
  // which gives runs of one index. The rest takes bits 8 and up of the generator state. With width
  // 12, row 5 and 16 colours, x 0 to 3 all get index 5.
  for (std::uint32_t i = 0; i < width * height; ++i) {
    seed = seed * 1664525u + 1013904223u;
    pic.indices.push_back(std::uint8_t(i % width < width / 3 ? i / width % colours : (seed >> 8) % colours));
  }
  return pic;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  Indexed holes = sample(12, 9, 16);
  // Row 4, columns 3 to 6, are set to the fixtures' kRleSkip value mid-row. Columns 8 to 11 of row
  // 0 run to the row's end, so encode_bmp_rle meets both placements.
  for (std::uint32_t x = 3; x < 7; ++x) holes.indices[4 * 12 + x] = kRleSkip;
  for (std::uint32_t x = 8; x < 12; ++x) holes.indices[x] = kRleSkip;
  Image rgba = solid(10, 7, 4, {0, 0, 0, 0});
  const Image rgb = sample(10, 7, 200).rgb();
  // The 70 pixels are the 10x7 picture. Each pixel takes its three bytes from the 200-colour
  // sample, and its alpha is i*11 cut to 8 bits, so pixel 30 gets 74.
  for (std::uint32_t i = 0; i < 70; ++i) {
    std::copy_n(&rgb.pixels[i * 3], 3, &rgba.pixels[i * 4]);
    rgba.pixels[i * 4 + 3] = std::uint8_t(i * 11);
  }
  // The first set puts one byte per channel. The second is 5-6-5 bits over red, green and blue,
  // with a zero alpha mask.
  const std::uint32_t rgba_order[4] = {0xff, 0xff00, 0xff0000, 0xff000000}, rgb565[4] = {0xf800, 0x07e0, 0x001f, 0};
  const std::pair<const char*, Bytes> seeds[] = {
      {"bmp24_top_down.bmp", encode_bmp_top_down(rgb)},
      {"bmp32_top_down.bmp", encode_bmp_top_down(rgba)},
      {"bmp_v3_masks32.bmp", encode_bmp_masks(rgba, 32, rgba_order)},
      {"bmp_v3_masks16.bmp", encode_bmp_masks(rgb, 16, rgb565)},
      {"bmp_rle8.bmp", encode_bmp_rle(holes, 8)},
      {"bmp_rle4.bmp", encode_bmp_rle(sample(13, 9, 16), 4)},
      {"gif_full_table.gif", encode_gif_lzw(sample(64, 100, 250))},
      {"gif_interlaced.gif", encode_gif_lzw(sample(9, 11, 40), true)},
  };
  for (const auto& [name, bytes] : seeds) {
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    std::printf("%s %zu bytes\n", name, bytes.size());
  }
  return 0;
}
