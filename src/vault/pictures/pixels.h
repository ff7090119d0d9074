// Decoded pictures and what is done to their pixels: storage, the decoding
// allowance, the fit, the streaming box filter, orientation and flattening.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/secret.h"

namespace bw::picture {

enum class Sample : std::uint8_t { u8, u16, f32 };

// Rows of channels × samples, no padding; channel counts 2 and 4 carry alpha
// last, not premultiplied; 16-bit and float samples in the machine's order.
struct Layout {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t channels = 0;  // 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA
  Sample sample = Sample::u8;
};

std::size_t sample_size(Sample s);
inline std::size_t pixel_size(const Layout& l) { return l.channels * sample_size(l.sample); }
inline std::size_t row_size(const Layout& l) { return std::size_t{l.width} * pixel_size(l); }

// Pixel storage: not zeroed on allocation (every byte is written by the
// decoder before it is read, and large pictures would pay for the zeroing),
// but zeroed when it is released, like every other decrypted byte.
template <class T>
struct PixelAllocator : WipingAllocator<T> {
  template <class U>
  struct rebind {
    using other = PixelAllocator<U>;
  };
  PixelAllocator() noexcept = default;
  template <class U>
  PixelAllocator(const PixelAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
};
using PixelBuffer = std::vector<std::uint8_t, PixelAllocator<std::uint8_t>>;
template <class T>
using WipingVector = std::vector<T, WipingAllocator<T>>;

// Blocks for the C libraries' own allocations: each remembers its size, so
// that it is zeroed when it is freed.
void* secret_malloc(std::size_t n) noexcept;
void secret_free(void* p) noexcept;
std::size_t secret_block_size(const void* p) noexcept;

struct Picture {
  Layout layout;
  PixelBuffer pixels;
};

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// What one decode may still allocate.
class Budget {
 public:
  explicit Budget(std::uint64_t bytes) : left_(bytes) {}
  bool take(std::uint64_t bytes) {
    if (bytes > left_) return false;
    left_ -= bytes;
    return true;
  }
  std::uint64_t left() const { return left_; }

 private:
  std::uint64_t left_;
};

// The size a width × height picture is shrunk to so that it fits in side ×
// side; unchanged when it already fits.
Size fit_size(std::uint32_t width, std::uint32_t height, std::uint32_t side);

// EXIF orientation 1..8; anything else counts as upright.
int sane_orientation(int orientation);
// Orientations 5 to 8 swap width and height.
inline bool swaps_sides(int orientation) { return orientation >= 5 && orientation <= 8; }

// Takes the decoder's rows in stored order and keeps them either whole or
// shrunk on the fly by the area-averaging box filter, so that a large picture
// never has to be held at full size.
class PictureBuilder {
 public:
  PictureBuilder(std::uint32_t side, Budget& budget) : side_(side), budget_(budget) {}

  void set_orientation(int orientation) { orientation_ = sane_orientation(orientation); }
  int orientation() const { return orientation_; }

  // The stored-order size that a stored width × height picture ends at.
  Size target(std::uint32_t width, std::uint32_t height) const;

  // Starts a picture whose decoded rows have `decoded` layout; `stored` is the
  // picture's own size (larger than decoded when the decoder already reduced
  // it). Charges the decoded pixels to the budget. False: refused.
  bool begin(const Layout& decoded, Size stored) noexcept;
  bool begin(const Layout& decoded) noexcept { return begin(decoded, {decoded.width, decoded.height}); }
  // One decoded row of row_size(decoded) bytes, top to bottom.
  void push_row(const std::uint8_t* row) noexcept;
  // When the picture is kept whole at its decoded size: its buffer, for a
  // decoder to write every row into at once, before any push_row; else null.
  std::uint8_t* whole_rows() noexcept;
  // Every row was written into whole_rows().
  void wrote_whole_rows() noexcept;
  // The picture at its target size, stored order; nothing unless every row came.
  std::optional<Picture> finish();

 private:
  void emit_row();

  std::uint32_t side_;
  Budget& budget_;
  int orientation_ = 1;
  Layout in_{};
  Layout out_{};
  bool started_ = false;
  std::uint32_t rows_in_ = 0;
  std::uint32_t rows_out_ = 0;
  std::uint32_t row_end_ = 0;  // first input row past the current output row
  std::vector<std::uint32_t> col_start_;  // out_.width + 1 column boundaries
  WipingVector<double> acc_f_;
  WipingVector<std::uint64_t> acc_i_;
  Picture pic_;
};

// Turns or mirrors by an EXIF orientation so that the picture is upright.
Picture apply_orientation(Picture pic, int orientation);

// Background that transparent pixels are laid on.
inline constexpr unsigned kFlattenGrey = 244;

// Each pixel converted to 8-bit RGBA (grey spread to red, green and blue,
// alpha 255 when there is none) and laid over grey 244:
// floor((c × a + 244 × (255 − a)) / 255). One pass, 8-bit RGB out; an
// 8-bit RGB picture is already that and gives up its own pixels.
PixelBuffer flattened_rgb(Picture pic);

}  // namespace bw::picture
