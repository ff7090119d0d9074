// The BMP kinds that stb_image does not read, read here: RLE8 and RLE4, and
// 16- and 32-bit pixels described by the bit masks of the 56-byte header.
#pragma once

#include <cstdint>
#include <span>

#include "vault/pictures/pixels.h"

namespace bw::picture::bmp {

enum Compression : std::uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3, kAlphaBitfields = 6 };

// What the file header and an info header of 40 bytes or more say.
struct Header {
  std::uint32_t data_offset = 0;
  std::uint32_t header_size = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool top_down = false;
  std::uint16_t bits = 0;
  std::uint32_t compression = 0;
  std::uint32_t colours_used = 0;
};

// False when the file has no info header of at least 40 bytes, or a width or
// height of 0 or below.
bool read_header(std::span<const std::uint8_t> bytes, Header& h);

bool decode_rle(std::span<const std::uint8_t> bytes, const Header& h, PictureBuilder& out, Budget& budget);
bool decode_masks(std::span<const std::uint8_t> bytes, const Header& h, PictureBuilder& out, Budget& budget);

}  // namespace bw::picture::bmp
