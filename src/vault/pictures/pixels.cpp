// Decoded pictures: pixel storage, the fit, the streaming box filter,
// orientation and flattening onto grey.
#include "vault/pictures/pixels.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>


namespace bw::picture {

// Bytes per sample. The fallback after the switch covers values outside the enum.
std::size_t sample_size(Sample s) {
  switch (s) {
    case Sample::u8: return 1;
    case Sample::u16: return 2;
    case Sample::f32: return 4;
  }
  return 1;
}

// Pictures already within side are returned as they are. Otherwise both sides share the smaller
// ratio: 4000 × 3000 into 512 uses 0.128 and gives 512 × 384.
Size fit_size(std::uint32_t width, std::uint32_t height, std::uint32_t side) {
  if (width <= side && height <= side) return {width, height};
  const double ratio = std::min(double(side) / double(width), double(side) / double(height));
  // std::round takes halves away from zero; the result never exceeds the input.
  auto scaled = [ratio](std::uint32_t v) {
    const double r = std::round(double(v) * ratio);
    // Very thin pictures would round a side to 0, so it is held at 1: 10000 × 10 into 100 gives
    // 100 × 1.
    return r < 1.0 ? std::uint32_t{1} : std::uint32_t(r);
  };
  return {scaled(width), scaled(height)};
}

namespace {
// The size sits in front of the block, in a slot as aligned as malloc's own.
constexpr std::size_t kBlockHeader = sizeof(std::max_align_t);
}  // namespace

// The header records the requested size so secret_free can wipe exactly the bytes handed out. The
// returned pointer keeps max_align_t alignment because the header is that size.
void* secret_malloc(std::size_t n) noexcept {
  // Sizes for which adding the header would wrap around are refused.
  if (n > ~std::size_t{0} - kBlockHeader) return nullptr;
  auto* p = static_cast<std::uint8_t*>(std::malloc(n + kBlockHeader));
  if (!p) return nullptr;
  std::memcpy(p, &n, sizeof n);
  return p + kBlockHeader;
}

std::size_t secret_block_size(const void* p) noexcept {
  std::size_t n = 0;
  // Null reads as size 0.
  if (p) std::memcpy(&n, static_cast<const std::uint8_t*>(p) - kBlockHeader, sizeof n);
  return n;
}

void secret_free(void* p) noexcept {
  if (!p) return;
  const std::size_t n = secret_block_size(p);
  // The recorded size is wiped before release, and the block really starts kBlockHeader bytes
  // before p.
  secure_wipe(p, n);
  notify_release(p, n);
  std::free(static_cast<std::uint8_t*>(p) - kBlockHeader);
}

// EXIF orientations run from 1 to 8; anything else is treated as 1, which means no change.
int sane_orientation(int orientation) { return orientation >= 1 && orientation <= 8 ? orientation : 1; }

Size PictureBuilder::target(std::uint32_t width, std::uint32_t height) const {
  // The fit is for the upright picture. When swaps_sides holds, sides are swapped for the fit and
  // swapped back: stored 3000 × 4000 into 1000 fits 4000 × 3000 to 1000 × 750 and returns 750 ×
  // 1000.
  if (swaps_sides(orientation_)) {
    const Size up = fit_size(height, width, side_);
    return {up.height, up.width};
  }
  return fit_size(width, height, side_);
}

namespace {

// Boundary of output block i of n over a length of `len` samples.
std::uint32_t block_start(std::uint64_t i, std::uint64_t len, std::uint64_t n) {
  // This is the floor of i × len / n: len 10 and n 3 give boundaries 0, 3, 6 and 10. Because begin
  // keeps n ≤ len, every block holds at least one sample, so the means never divide by 0.
  return std::uint32_t(i * len / n);
}

// Adds one input row to the running sums of each output column's block. The cases of 3 and 4
// channels are unrolled.
template <class T, class Acc>
void accumulate(const std::uint8_t* row_bytes, const std::vector<std::uint32_t>& col_start, unsigned channels,
                Acc* acc) {
  const T* row = reinterpret_cast<const T*>(row_bytes);
  const std::size_t out_w = col_start.size() - 1;
  for (std::size_t ox = 0; ox < out_w; ++ox) {
    Acc* a = acc + ox * channels;
    const T* p = row + std::size_t{col_start[ox]} * channels;
    const T* end = row + std::size_t{col_start[ox + 1]} * channels;
    if (channels == 3) {
      for (; p < end; p += 3) a[0] += p[0], a[1] += p[1], a[2] += p[2];
    } else if (channels == 4) {
      for (; p < end; p += 4) a[0] += p[0], a[1] += p[1], a[2] += p[2], a[3] += p[3];
    } else {
      for (; p < end; p += channels)
        for (unsigned c = 0; c < channels; ++c) a[c] += p[c];
    }
  }
}

// Writes one output row as rounded means over rows × block width samples, then zeroes the sums for
// the next band. A sum of 10 over 4 samples gives (10 + 2) / 4 = 3.
template <class T>
void emit_integer(std::uint64_t* acc, const std::vector<std::uint32_t>& col_start, unsigned channels,
                  std::uint64_t rows, std::uint8_t* out_bytes) {
  T* out = reinterpret_cast<T*>(out_bytes);
  const std::size_t out_w = col_start.size() - 1;
  for (std::size_t ox = 0; ox < out_w; ++ox) {
    const std::uint64_t n = rows * (col_start[ox + 1] - col_start[ox]);
    for (unsigned c = 0; c < channels; ++c) {
      std::uint64_t& a = acc[ox * channels + c];
      out[ox * channels + c] = T((a + n / 2) / n);
      a = 0;
    }
  }
}

}  // namespace

bool PictureBuilder::begin(const Layout& decoded, Size stored) noexcept {
  // begin may run once, before any row. The target is fitted from the stored size, which can
  // exceed the decoded one when the decoder already reduced the picture; taking the minimum with
  // the decoded sides rules out enlarging.
  if (started_ || decoded.width == 0 || decoded.height == 0 || decoded.channels < 1 || decoded.channels > 4)
    return false;
  // A 128-bit product keeps width × height × pixel size from wrapping before the allowance check.
  const unsigned __int128 bytes =
      static_cast<unsigned __int128>(decoded.width) * decoded.height * pixel_size(decoded);
  if (bytes > budget_.left() || !budget_.take(std::uint64_t(bytes))) return false;
  in_ = decoded;
  out_ = decoded;
  const Size t = target(stored.width, stored.height);
  out_.width = std::min(t.width, decoded.width);
  out_.height = std::min(t.height, decoded.height);
  try {
    pic_.layout = out_;
    pic_.pixels.resize(row_size(out_) * out_.height);
    // At the same size no filter state is set up, and push_row copies rows straight into the
    // picture.
    if (out_.width != in_.width || out_.height != in_.height) {
      col_start_.resize(out_.width + 1);
      for (std::uint32_t x = 0; x <= out_.width; ++x) col_start_[x] = block_start(x, in_.width, out_.width);
      const std::size_t n = std::size_t{out_.width} * out_.channels;
      if (in_.sample == Sample::f32)
        acc_f_.assign(n, 0.0);
      else
        acc_i_.assign(n, 0);
      // This is the count of input rows after which the first output row is complete.
      row_end_ = block_start(1, in_.height, out_.height);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  started_ = true;
  return true;
}

void PictureBuilder::push_row(const std::uint8_t* row) noexcept {
  // Rows before begin, and rows past the height, are dropped.
  if (!started_ || rows_in_ >= in_.height) return;
  if (col_start_.empty()) {
    std::memcpy(pic_.pixels.data() + std::size_t{rows_in_} * row_size(in_), row, row_size(in_));
    ++rows_in_;
    return;
  }
  switch (in_.sample) {
    case Sample::u8: accumulate<std::uint8_t>(row, col_start_, in_.channels, acc_i_.data()); break;
    case Sample::u16: accumulate<std::uint16_t>(row, col_start_, in_.channels, acc_i_.data()); break;
    case Sample::f32: accumulate<float>(row, col_start_, in_.channels, acc_f_.data()); break;
  }
  ++rows_in_;
  // Each completed band of input rows yields one output row.
  if (rows_in_ == row_end_) emit_row();
}

// Gives direct access to the pixel storage only when nothing is scaled and no row was pushed, so a
// decoder can write the whole picture at once.
std::uint8_t* PictureBuilder::whole_rows() noexcept {
  return started_ && rows_in_ == 0 && col_start_.empty() ? pic_.pixels.data() : nullptr;
}

void PictureBuilder::wrote_whole_rows() noexcept {
  // Marks every row as present so that finish accepts the picture.
  if (whole_rows()) rows_in_ = in_.height;
}

void PictureBuilder::emit_row() {
  // The input rows in this band are its end minus its start.
  const std::uint64_t rows = row_end_ - block_start(rows_out_, in_.height, out_.height);
  std::uint8_t* out = pic_.pixels.data() + std::size_t{rows_out_} * row_size(out_);
  switch (in_.sample) {
    case Sample::u8: emit_integer<std::uint8_t>(acc_i_.data(), col_start_, in_.channels, rows, out); break;
    case Sample::u16: emit_integer<std::uint16_t>(acc_i_.data(), col_start_, in_.channels, rows, out); break;
    case Sample::f32: {
      float* o = reinterpret_cast<float*>(out);
      for (std::uint32_t ox = 0; ox < out_.width; ++ox) {
        const double n = double(rows) * (col_start_[ox + 1] - col_start_[ox]);
        for (unsigned c = 0; c < in_.channels; ++c) {
          double& a = acc_f_[std::size_t{ox} * in_.channels + c];
          // Float means are stored unrounded.
          o[std::size_t{ox} * in_.channels + c] = float(a / n);
          a = 0.0;
        }
      }
      break;
    }
  }
  ++rows_out_;
  // After the last output row this boundary lies past the height, where push_row stops taking
  // rows.
  row_end_ = block_start(rows_out_ + 1, in_.height, out_.height);
}

std::optional<Picture> PictureBuilder::finish() {
  // An incomplete picture gives nothing. Clearing started_ makes later push_row calls do nothing.
  if (!started_ || rows_in_ != in_.height) return std::nullopt;
  started_ = false;
  return std::move(pic_);
}

Picture apply_orientation(Picture pic, int orientation) {
  orientation = sane_orientation(orientation);
  if (orientation == 1) return pic;
  // Each output pixel (x, y) is copied from source pixel (sx, sy). Whole pixels of ps bytes are
  // moved, so every sample type is handled alike; the byte count is unchanged because only the
  // sides swap.
  const std::size_t W = pic.layout.width, H = pic.layout.height, ps = pixel_size(pic.layout);
  Picture out;
  out.layout = pic.layout;
  if (swaps_sides(orientation)) std::swap(out.layout.width, out.layout.height);
  out.pixels.resize(pic.pixels.size());
  const std::size_t OW = out.layout.width, OH = out.layout.height;
  for (std::size_t y = 0; y < OH; ++y) {
    for (std::size_t x = 0; x < OW; ++x) {
      std::size_t sx = x, sy = y;
      switch (orientation) {
        case 2: sx = W - 1 - x; break;
        case 3: sx = W - 1 - x, sy = H - 1 - y; break;
        case 4: sy = H - 1 - y; break;
        case 5: sx = y, sy = x; break;
        // Case 6 turns the picture a quarter clockwise: with W = 4 and H = 2, output (0, 0) takes
        // source (0, 1), the bottom-left pixel.
        case 6: sx = y, sy = H - 1 - x; break;
        case 7: sx = W - 1 - y, sy = H - 1 - x; break;
        case 8: sx = W - 1 - y, sy = x; break;
      }
      std::memcpy(out.pixels.data() + (y * OW + x) * ps, pic.pixels.data() + (sy * W + sx) * ps, ps);
    }
  }
  return out;
}

namespace {

std::uint8_t to8(const std::uint8_t* p, Sample s) {
  switch (s) {
    case Sample::u8: return *p;
    case Sample::u16: {
      std::uint16_t v;
      std::memcpy(&v, p, 2);
      // This is a rounded rescale from 16 to 8 bits: 32768 gives 128 and 65535 gives 255.
      return std::uint8_t((std::uint32_t{v} * 255 + 32767) / 65535);
    }
    case Sample::f32: {
      float v;
      std::memcpy(&v, p, 4);
      if (!(v > 0.0f)) return 0;  // also NaN
      if (v >= 1.0f) return 255;
      return std::uint8_t(std::lround(v * 255.0f));
    }
  }
  return 0;
}

}  // namespace

PixelBuffer flattened_rgb(Picture pic) {
  const Layout& l = pic.layout;
  const std::size_t n = std::size_t{l.width} * l.height, ss = sample_size(l.sample), ps = pixel_size(l);
  // A picture that is already 8-bit RGB is passed on without copying.
  if (l.sample == Sample::u8 && l.channels == 3) return std::move(pic.pixels);
  PixelBuffer rgb(n * 3);
  const std::uint8_t* p = pic.pixels.data();
  std::uint8_t* o = rgb.data();
  // Mixes a colour with kFlattenGrey by alpha, truncating: alpha 255 keeps the colour and alpha 0
  // gives the grey.
  auto lay = [](unsigned c, unsigned a) { return std::uint8_t((c * a + kFlattenGrey * (255u - a)) / 255u); };
  if (l.sample == Sample::u8 && l.channels == 4) {
    for (std::size_t i = 0; i < n; ++i, p += 4, o += 3) {
      const unsigned a = p[3];
      o[0] = lay(p[0], a), o[1] = lay(p[1], a), o[2] = lay(p[2], a);
    }
    return rgb;
  }
  // Grey, with or without alpha, is copied into all three channels.
  if (l.sample == Sample::u8 && l.channels <= 2) {
    for (std::size_t i = 0; i < n; ++i, p += l.channels, o += 3)
      o[0] = o[1] = o[2] = l.channels == 2 ? lay(p[0], p[1]) : p[0];
    return rgb;
  }
  // Wider samples are first brought to 8 bits and then blended just like 8-bit ones.
  for (std::size_t i = 0; i < n; ++i, p += ps, o += 3) {
    std::uint8_t rgba[4];
    if (l.channels <= 2) {
      rgba[0] = rgba[1] = rgba[2] = to8(p, l.sample);
      rgba[3] = l.channels == 2 ? to8(p + ss, l.sample) : 255;
    } else {
      for (int c = 0; c < 3; ++c) rgba[c] = to8(p + c * ss, l.sample);
      rgba[3] = l.channels == 4 ? to8(p + 3 * ss, l.sample) : 255;
    }
    for (int c = 0; c < 3; ++c) o[c] = lay(rgba[c], rgba[3]);
  }
  return rgb;
}

}  // namespace bw::picture
