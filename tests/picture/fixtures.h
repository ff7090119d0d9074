// Small picture files made with the codec libraries themselves, and a reader
// for the JPEG pictures that come back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fixtures {

using Bytes = std::vector<std::uint8_t>;

// 8-bit pixels, rows top to bottom, `channels` samples each.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 3;
  std::vector<std::uint8_t> pixels;
  std::uint8_t* at(std::uint32_t x, std::uint32_t y) { return pixels.data() + (std::size_t{y} * width + x) * channels; }
  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
    return pixels.data() + (std::size_t{y} * width + x) * channels;
  }
};

Image solid(std::uint32_t width, std::uint32_t height, int channels, std::vector<std::uint8_t> value);

// A TIFF structure ("II", IFD0) holding only an orientation tag.
Bytes exif_tiff(int orientation);

Bytes encode_jpeg(const Image& rgb, int quality = 95, int exif_orientation = 0, bool progressive = false);
// PNG (8-bit grey, grey+alpha, RGB or RGBA); with an eXIf chunk when orientation > 0.
Bytes encode_png(const Image& img, int exif_orientation = 0);
// Adam7-interlaced 8-bit RGB PNG.
Bytes encode_png_interlaced(const Image& rgb);
// 16-bit RGBA PNG of one colour.
Bytes encode_png16(std::uint32_t width, std::uint32_t height, std::uint16_t r, std::uint16_t g, std::uint16_t b,
                   std::uint16_t a);
// GIF89a with one frame per image, all of the same size; palette from the pixels.
Bytes encode_gif(const std::vector<Image>& frames);
Bytes encode_webp(const Image& img, bool lossless, int exif_orientation = 0);
Bytes encode_webp_animation(const std::vector<Image>& frames);
// Uncompressed TIFF, 8-bit, with an orientation tag when orientation > 0; a second page when `second` is set.
Bytes encode_tiff(const Image& img, int orientation = 0, const Image* second = nullptr);
// Tiled, LZW-compressed TIFF (read through libtiff's RGBA reader), 8-bit RGB.
Bytes encode_tiff_tiled(const Image& img, int orientation = 0);
// 32-bit floating-point RGB TIFF of one colour.
Bytes encode_tiff_float(std::uint32_t width, std::uint32_t height, float r, float g, float b);
Bytes encode_bmp(const Image& img);
// A picture of palette indices; `palette` holds RGB triplets.
struct Indexed {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> indices;
  std::vector<std::uint8_t> palette;
  Image rgb() const;
};

// BMP and GIF files written here byte by byte, of kinds the libraries above
// do not write.
// Rows stored top to bottom (a negative height); 24-bit, or 32-bit from RGBA.
Bytes encode_bmp_top_down(const Image& img);
// 16- or 32-bit pixels under the 56-byte header's red, green, blue and alpha masks.
Bytes encode_bmp_masks(const Image& img, int bits, const std::uint32_t (&masks)[4]);
// Index that encode_bmp_rle leaves out (by deltas and early ends of line).
inline constexpr std::uint8_t kRleSkip = 0xff;
// RLE8 or RLE4 (bits 8 or 4): runs, absolute runs, deltas, end of line and of picture.
Bytes encode_bmp_rle(const Indexed& pic, int bits);
// A BMP of the given compression around pixel data as it is (for hand-made RLE streams).
Bytes bmp_file(std::int32_t width, std::int32_t height, int bits, std::uint32_t compression,
               const std::vector<std::uint8_t>& palette, const Bytes& data);
// One GIF image whose LZW data is encoded here, with a clear code only at the
// start: a full code table is used on without one, or cleared after
// `clear_after_full` more codes when that is not negative.
Bytes encode_gif_lzw(const Indexed& pic, bool interlaced = false, int clear_after_full = -1);
// One GIF image from LZW codes as given, each {code, width in bits}.
Bytes gif_from_codes(const Indexed& pic, int min_code_size, const std::vector<std::pair<unsigned, unsigned>>& codes);

// Adobe CMYK JPEG of one CMYK value (as TurboJPEG stores it).
Bytes encode_jpeg_cmyk(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> cmyk);

// Decodes one of our JPEG results to 8-bit RGB.
Image decode_jpeg(const Bytes& jpeg);
// Largest difference of any sample.
int max_diff(const std::uint8_t* a, const std::uint8_t* b, int n);

// While it lives, watches every block that wiping storage releases: how many,
// how many bytes, and how many still held a non-zero byte.
class ReleaseWatch {
 public:
  ReleaseWatch();
  ~ReleaseWatch();
  ReleaseWatch(const ReleaseWatch&) = delete;
  ReleaseWatch& operator=(const ReleaseWatch&) = delete;
  std::size_t blocks() const;
  std::size_t bytes() const;
  std::size_t dirty() const;
  std::size_t largest() const;
};

}  // namespace fixtures
