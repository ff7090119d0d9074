// RLE8, RLE4 and bit-mask BMP pixels. The bytes are all in memory, so rows
// stored bottom to top are read from the end and go out top to bottom, one
// row at a time.
#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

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

namespace {

// The codes of RLE data, one at a time.
struct RleCode {
  enum Kind : std::uint8_t { run, literal, end_of_line, end_of_picture, delta, data_end, damaged } kind = damaged;
  unsigned count = 0;                // pixels of a run or of literal indices
  std::uint8_t value = 0;            // the run's index (RLE8) or its two alternating ones (RLE4)
  const std::uint8_t* indices = nullptr;  // the literal indices
  std::uint8_t dx = 0, dy = 0;
};

RleCode next_code(const std::uint8_t*& p, const std::uint8_t* end, bool rle8) {
  RleCode c;
  if (p == end) return c.kind = RleCode::data_end, c;
  if (end - p < 2) return c;
  const std::uint8_t first = p[0], second = p[1];
  p += 2;
  if (first > 0) return c.kind = RleCode::run, c.count = first, c.value = second, c;
  switch (second) {
    case 0: return c.kind = RleCode::end_of_line, c;
    case 1: return c.kind = RleCode::end_of_picture, c;
    case 2:
      if (end - p < 2) return c;
      c.kind = RleCode::delta, c.dx = p[0], c.dy = p[1];
      p += 2;
      return c;
    default: {  // that many indices as they are, padded to an even number of bytes
      const std::size_t size = rle8 ? second : (second + 1u) / 2;
      if (std::size_t(end - p) < size) return c;
      c.kind = RleCode::literal, c.count = second, c.indices = p;
      p += std::min<std::size_t>((size + 1) & ~std::size_t{1}, std::size_t(end - p));
      return c;
    }
  }
}

// Index k of a run or of literal indices.
std::uint8_t index_at(const RleCode& c, unsigned k, bool rle8) {
  if (c.kind == RleCode::run) return rle8 ? c.value : (k & 1) ? c.value & 15 : c.value >> 4;
  return rle8 ? c.indices[k] : (k & 1) ? c.indices[k / 2] & 15 : c.indices[k / 2] >> 4;
}

// Where the data of a stored row begins, and at which pixel; rows that the
// cursor jumps over have none.
struct RowStart {
  static constexpr std::size_t kNone = ~std::size_t{0};
  std::size_t offset = kNone;
  std::uint32_t x = 0;
};

}  // namespace

// The cursor only moves forward in stored order: pixels it jumps over (by a
// delta, or an early end of line or of the picture) stay transparent, and
// pixels past the end of a row are dropped. A first pass checks the whole
// stream and notes where each row's data begins; the rows are then decoded
// one at a time, top to bottom, whichever way they are stored.
bool decode_rle(std::span<const std::uint8_t> bytes, const Header& h, PictureBuilder& out, Budget& budget) {
  const bool rle8 = h.compression == kRle8;
  if (h.bits != (rle8 ? 8 : 4)) return false;
  const std::size_t palette_start = 14 + std::size_t{h.header_size};
  if (h.data_offset < palette_start || h.data_offset >= bytes.size()) return false;
  const std::uint64_t w = h.width;
  // The palette, where each row begins and one row out.
  if (!budget.take(256 * 3 + std::uint64_t{h.height} * sizeof(RowStart) + w * 4)) return false;

  const std::uint8_t* const data = bytes.data() + h.data_offset;
  const std::uint8_t* const end = bytes.data() + bytes.size();
  std::vector<RowStart> starts(h.height);
  starts[0] = {0, 0};
  std::uint64_t x = 0, y = 0, covered = 0;
  for (const std::uint8_t* p = data; y < h.height;) {
    const RleCode c = next_code(p, end, rle8);
    switch (c.kind) {
      case RleCode::run:
      case RleCode::literal:
        covered += x < w ? std::min<std::uint64_t>(c.count, w - x) : 0;
        x += c.count;
        continue;
      case RleCode::end_of_line: x = 0, ++y; break;
      case RleCode::end_of_picture: y = h.height; break;
      case RleCode::delta: x += c.dx, y += c.dy; break;
      case RleCode::data_end:
        // Data that stops right after the last pixel, without the end code, is whole.
        if (y + 1 == h.height && x >= w) {
          y = h.height;
          break;
        }
        return false;
      case RleCode::damaged: return false;
    }
    if (y < h.height && starts[y].offset == RowStart::kNone) starts[y] = {std::size_t(p - data), std::uint32_t(std::min(x, w))};
  }
  const bool whole = covered == w * h.height;

  PixelBuffer palette(256 * 3, 0);  // indices past the file's palette are black
  const std::size_t colours = std::min<std::size_t>({h.colours_used ? h.colours_used : 1u << h.bits, 256,
                                                     (h.data_offset - palette_start) / 4});
  for (std::size_t i = 0; i < colours; ++i) {
    const std::uint8_t* e = bytes.data() + palette_start + i * 4;
    palette[i * 3] = e[2], palette[i * 3 + 1] = e[1], palette[i * 3 + 2] = e[0];
  }
  const Layout layout{h.width, h.height, std::uint8_t(whole ? 3 : 4), Sample::u8};
  if (!out.begin(layout)) return false;
  PixelBuffer row(row_size(layout), 0);
  const unsigned channels = layout.channels;
  bool clear = true;  // the row holds no pixel of the row before
  for (std::uint64_t oy = 0; oy < h.height; ++oy) {
    const RowStart start = starts[h.top_down ? oy : h.height - 1 - oy];
    if (!whole && !clear) std::fill(row.begin(), row.end(), 0);
    clear = start.offset == RowStart::kNone;
    if (!clear) {
      const std::uint8_t* p = data + start.offset;
      for (std::uint64_t rx = start.x; rx < w;) {
        const RleCode c = next_code(p, end, rle8);
        if (c.kind == RleCode::run || c.kind == RleCode::literal) {
          for (unsigned k = 0; k < c.count && rx < w; ++k, ++rx) {
            std::uint8_t* o = row.data() + rx * channels;
            std::memcpy(o, palette.data() + std::size_t{index_at(c, k, rle8)} * 3, 3);
            if (!whole) o[3] = 255;
          }
        } else if (c.kind == RleCode::delta && c.dy == 0) {
          rx += c.dx;
        } else {
          break;  // the row ends here
        }
      }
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
