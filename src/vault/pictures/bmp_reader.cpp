// RLE8, RLE4 and bit-mask BMP pixels. The bytes are all in memory, so rows
// stored bottom to top are read from the end and go out top to bottom; only
// RLE data, which runs through the rows in stored order, is decoded whole.
#include <algorithm>
#include <bit>

#include "vault/pictures/bmp.h"

namespace bw::picture::bmp {

namespace {

std::uint32_t le(std::span<const std::uint8_t> b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + i];
  return v;
}

// One colour of a bit-mask pixel, scaled to 8 bits.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint32_t max = 0;

  explicit Channel(std::uint32_t m) : mask(m), shift(m ? std::countr_zero(m) : 0), max(m ? m >> shift : 0) {}
  std::uint8_t operator()(std::uint32_t v) const {
    if (!mask) return 0;
    const std::uint32_t c = (v & mask) >> shift;
    return max == 255 ? std::uint8_t(c) : std::uint8_t((std::uint64_t{c} * 255 + max / 2) / max);
  }
};

}  // namespace

bool read_header(std::span<const std::uint8_t> b, Header& h) {
  if (b.size() < 14 + 40) return false;
  h.header_size = le(b, 14, 4);
  if (h.header_size < 40 || h.header_size > b.size() - 14) return false;
  h.data_offset = le(b, 10, 4);
  const auto width = std::int32_t(le(b, 18, 4)), height = std::int32_t(le(b, 22, 4));
  if (width <= 0 || height == 0) return false;
  h.width = std::uint32_t(width);
  h.top_down = height < 0;
  h.height = h.top_down ? std::uint32_t(-std::int64_t{height}) : std::uint32_t(height);
  h.bits = std::uint16_t(le(b, 28, 2));
  h.compression = le(b, 30, 4);
  h.colours_used = le(b, 46, 4);
  return true;
}

bool decode_rle(std::span<const std::uint8_t> bytes, const Header& h, PictureBuilder& out, Budget& budget) {
  const bool rle8 = h.compression == kRle8;
  if (h.bits != (rle8 ? 8 : 4)) return false;
  const std::size_t palette_start = 14 + std::size_t{h.header_size};
  if (h.data_offset < palette_start || h.data_offset >= bytes.size()) return false;

  // The palette lies between the header and the pixels; indices past it are black.
  const std::size_t count = std::min<std::size_t>({h.colours_used ? h.colours_used : 1u << h.bits, 256,
                                                   (h.data_offset - palette_start) / 4});
  const std::uint64_t w = h.width, n = w * h.height;
  // Indices, a bit for each pixel that the data reached, the palette and one row out.
  if (!budget.take(n + (n + 7) / 8 + 256 * 3 + w * 4)) return false;
  PixelBuffer palette(256 * 3, 0);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* e = bytes.data() + palette_start + i * 4;
    palette[i * 3] = e[2], palette[i * 3 + 1] = e[1], palette[i * 3 + 2] = e[0];
  }
  PixelBuffer indices(n);
  PixelBuffer reached((n + 7) / 8, 0);

  // The cursor only moves forward in stored order: pixels it jumps over (by a
  // delta, or an early end of line or of the picture) stay transparent, and
  // pixels past the end of a row are dropped.
  std::uint64_t x = 0, y = 0;
  auto put = [&](std::uint8_t v) {
    if (x < w) {
      const std::uint64_t i = y * w + x;
      indices[i] = v;
      reached[i >> 3] |= std::uint8_t(1u << (i & 7));
    }
    ++x;
  };
  const std::uint8_t* p = bytes.data() + h.data_offset;
  const std::uint8_t* const end = bytes.data() + bytes.size();
  while (y < h.height) {
    if (end - p < 2) {
      // Data that stops right after the last pixel, without the end code, is whole.
      if (y + 1 == h.height && x >= w) break;
      return false;
    }
    const std::uint8_t count_byte = p[0], value = p[1];
    p += 2;
    if (count_byte > 0) {  // a run of one index, or of two alternating ones
      for (unsigned i = 0; i < count_byte; ++i) put(rle8 ? value : (i & 1) ? value & 15 : value >> 4);
      continue;
    }
    switch (value) {
      case 0:  // end of line
        x = 0, ++y;
        break;
      case 1:  // end of picture
        y = h.height;
        break;
      case 2:  // delta: right and up (in stored order)
        if (end - p < 2) return false;
        x += p[0], y += p[1];
        p += 2;
        break;
      default: {  // that many indices as they are, padded to an even number of bytes
        const std::size_t size = rle8 ? value : (value + 1u) / 2;
        if (std::size_t(end - p) < size) return false;
        for (unsigned i = 0; i < value; ++i) put(rle8 ? p[i] : (i & 1) ? p[i / 2] & 15 : p[i / 2] >> 4);
        p += std::min<std::size_t>((size + 1) & ~std::size_t{1}, std::size_t(end - p));
      }
    }
  }

  bool whole = true;
  for (std::uint64_t i = 0; i < n / 8 && whole; ++i) whole = reached[i] == 0xff;
  for (std::uint64_t i = n / 8 * 8; i < n && whole; ++i) whole = reached[i >> 3] >> (i & 7) & 1;
  const Layout layout{h.width, h.height, std::uint8_t(whole ? 3 : 4), Sample::u8};
  if (!out.begin(layout)) return false;
  PixelBuffer row(row_size(layout));
  for (std::uint64_t oy = 0; oy < h.height; ++oy) {
    const std::uint64_t first = (h.top_down ? oy : h.height - 1 - oy) * w;
    std::uint8_t* o = row.data();
    for (std::uint64_t i = first; i < first + w; ++i) {
      const bool seen = reached[i >> 3] >> (i & 7) & 1;
      const std::uint8_t* c = palette.data() + std::size_t{seen ? indices[i] : 0u} * 3;
      o[0] = seen ? c[0] : 0, o[1] = seen ? c[1] : 0, o[2] = seen ? c[2] : 0;
      if (!whole) o[3] = seen ? 255 : 0;
      o += layout.channels;
    }
    out.push_row(row.data());
  }
  return true;
}

bool decode_masks(std::span<const std::uint8_t> bytes, const Header& h, PictureBuilder& out, Budget& budget) {
  if (h.bits != 16 && h.bits != 32) return false;
  // The masks follow the first 40 bytes of the header, inside it from 52 bytes on.
  const bool with_alpha = h.header_size >= 56 || h.compression == kAlphaBitfields;
  const std::size_t masks_end = 14 + 40 + (with_alpha ? 16 : 12);
  if (h.data_offset < masks_end || h.data_offset > bytes.size()) return false;
  const Channel red(le(bytes, 54, 4)), green(le(bytes, 58, 4)), blue(le(bytes, 62, 4));
  const Channel alpha(with_alpha ? le(bytes, 66, 4) : 0);

  const std::uint64_t stride = (std::uint64_t{h.width} * h.bits + 31) / 32 * 4;
  if (stride * h.height > bytes.size() - h.data_offset) return false;
  const std::uint8_t* data = bytes.data() + h.data_offset;
  const std::size_t step = h.bits / 8;
  auto pixel = [step](const std::uint8_t* q) {
    return step == 2 ? std::uint32_t(q[0] | q[1] << 8) : std::uint32_t(q[0] | q[1] << 8 | q[2] << 16 | q[3] << 24);
  };
  // An alpha mask under which every pixel is clear is taken for an unused one.
  bool has_alpha = false;
  if (alpha.mask) {
    for (std::uint64_t y = 0; y < h.height && !has_alpha; ++y) {
      const std::uint8_t* q = data + y * stride;
      for (std::uint32_t x = 0; x < h.width && !has_alpha; ++x, q += step) has_alpha = pixel(q) & alpha.mask;
    }
  }

  const Layout layout{h.width, h.height, std::uint8_t(has_alpha ? 4 : 3), Sample::u8};
  if (!out.begin(layout) || !budget.take(row_size(layout))) return false;
  PixelBuffer row(row_size(layout));
  for (std::uint64_t y = 0; y < h.height; ++y) {
    const std::uint8_t* q = data + (h.top_down ? y : h.height - 1 - y) * stride;
    std::uint8_t* o = row.data();
    for (std::uint32_t x = 0; x < h.width; ++x, q += step, o += layout.channels) {
      const std::uint32_t v = pixel(q);
      o[0] = red(v), o[1] = green(v), o[2] = blue(v);
      if (has_alpha) o[3] = alpha(v);
    }
    out.push_row(row.data());
  }
  return true;
}

}  // namespace bw::picture::bmp
