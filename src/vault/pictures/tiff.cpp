// TIFF decoder: the first page through libtiff, strips or tiles, any sample layout.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include <tiffio.h>

#include "vault/pictures/decode.h"

namespace bw::picture {

namespace {

// pos may be moved past the end of bytes by seek; reads from there return nothing.
struct Reader {
  std::span<const std::uint8_t> bytes;
  std::uint64_t pos = 0;
};

tmsize_t read_bytes(thandle_t h, void* out, tmsize_t n) {
  auto* r = static_cast<Reader*>(h);
  // A read at or past the end returns 0. A read that would run past the end is cut short, for
  // example 10 bytes asked with 4 left copies 4.
  if (n <= 0 || r->pos >= r->bytes.size()) return 0;
  const std::size_t k = std::min<std::uint64_t>(std::uint64_t(n), r->bytes.size() - r->pos);
  std::memcpy(out, r->bytes.data() + r->pos, k);
  r->pos += k;
  return tmsize_t(k);
}
// Writes are refused with -1, since the file is opened read-only over memory.
tmsize_t write_bytes(thandle_t, void*, tmsize_t) { return -1; }
toff_t seek(thandle_t h, toff_t off, int whence) {
  auto* r = static_cast<Reader*>(h);
  std::uint64_t base = whence == SEEK_CUR ? r->pos : whence == SEEK_END ? r->bytes.size() : 0;
  // Any whence other than SET, CUR or END fails with -1.
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return toff_t(-1);
  // Seeks whose sum would overflow 64 bits are refused. Positions beyond the end are allowed.
  if (off > ~std::uint64_t{0} - base) return toff_t(-1);
  r->pos = base + off;
  return r->pos;
}
int close_file(thandle_t) { return 0; }
toff_t file_size(thandle_t h) { return static_cast<Reader*>(h)->bytes.size(); }
// libtiff is given the caller's bytes directly, so there is nothing to release in unmap_file.
int map_file(thandle_t h, void** base, toff_t* size) {
  auto* r = static_cast<Reader*>(h);
  *base = const_cast<std::uint8_t*>(r->bytes.data());
  *size = r->bytes.size();
  return 1;
}
void unmap_file(thandle_t, void*, toff_t) {}
// Swallows every error and warning raised for this handle.
int quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Closes the TIFF on every return path, including a bad_alloc thrown inside the try.
struct TiffCloser {
  TIFF* tif;
  ~TiffCloser() {
    if (tif) TIFFClose(tif);
  }
};
struct OptionsFree {
  TIFFOpenOptions* o;
  ~OptionsFree() { TIFFOpenOptionsFree(o); }
};

// Strips of plain samples: read scanline by scanline in the file's own layout.
bool decode_scanlines(TIFF* tif, const Layout& layout, PictureBuilder& out) {
  // push_row reads exactly row_size(layout) bytes, so libtiff's scanline size must match the
  // layout.
  if (TIFFScanlineSize64(tif) != row_size(layout)) return false;
  if (!out.begin(layout)) return false;
  PixelBuffer row(row_size(layout));
  for (std::uint32_t y = 0; y < layout.height; ++y) {
    // Sample 0 is the only one needed, because this path is reached only for contiguous planar
    // data.
    if (TIFFReadScanline(tif, row.data(), y, 0) < 0) return false;
    out.push_row(row.data());
  }
  return true;
}

// Everything else (palettes, YCbCr, CMYK, tiles, small bit depths) through
// libtiff's RGBA reader, at 8 bits.
bool decode_rgba(TIFF* tif, PictureBuilder& out, Budget& budget) {
  char message[1024];
  if (!TIFFRGBAImageOK(tif, message)) return false;
  TIFFRGBAImage img;
  if (!TIFFRGBAImageBegin(&img, tif, 0, message)) return false;
  struct End {
    TIFFRGBAImage* i;
    ~End() { TIFFRGBAImageEnd(i); }
  } end{&img};
  // Rows in stored order: the orientation is applied later, with the other formats'.
  img.req_orientation = ORIENTATION_TOPLEFT;
  img.orientation = ORIENTATION_TOPLEFT;
  const Layout layout{img.width, img.height, 4, Sample::u8};
  // The 4-byte-per-pixel raster is charged before it is allocated: 1000 × 1000 takes 4,000,000
  // bytes of the allowance.
  if (!budget.take(std::uint64_t{img.width} * img.height * 4)) return false;
  if (!out.begin(layout)) return false;
  // The raster uses PixelAllocator, so it is not zeroed up front but is wiped when freed.
  std::vector<std::uint32_t, PixelAllocator<std::uint32_t>> raster(std::size_t{img.width} * img.height);
  if (!TIFFRGBAImageGet(&img, raster.data(), img.width, img.height)) return false;
  PixelBuffer row(row_size(layout));
  for (std::uint32_t y = 0; y < img.height; ++y) {
    const std::uint32_t* p = raster.data() + std::size_t{y} * img.width;
    for (std::uint32_t x = 0; x < img.width; ++x) {
      std::uint32_t r = TIFFGetR(p[x]), g = TIFFGetG(p[x]), b = TIFFGetB(p[x]), a = TIFFGetA(p[x]);
      // Undoes premultiplication with rounding and clamping. For r = 64 and a = 128, (64 × 255 +
      // 64) / 128 gives 128.
      if (img.alpha) {  // the reader premultiplies; we keep alpha apart
        // Fully transparent pixels get colour 0, which avoids dividing by zero.
        if (a == 0) {
          r = g = b = 0;
        } else {
          r = std::min<std::uint32_t>(255, (r * 255 + a / 2) / a);
          g = std::min<std::uint32_t>(255, (g * 255 + a / 2) / a);
          b = std::min<std::uint32_t>(255, (b * 255 + a / 2) / a);
        }
      }
      std::uint8_t* o = row.data() + std::size_t{x} * 4;
      o[0] = std::uint8_t(r), o[1] = std::uint8_t(g), o[2] = std::uint8_t(b), o[3] = std::uint8_t(a);
    }
    out.push_row(row.data());
  }
  return true;
}

}  // namespace

bool decode_tiff(std::span<const std::uint8_t> bytes, PictureBuilder& out, Budget& budget) {
  // Messages without a handle go to the process-wide handlers: silence them once.
  static std::once_flag silenced;
  // The process-wide handlers are cleared once, even when several decodes start together.
  std::call_once(silenced, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
  });
  try {
    OptionsFree options{TIFFOpenOptionsAlloc()};
    if (!options.o) return false;
    // Caps any single libtiff allocation at what remains of the allowance, and never above
    // 0x7fffffff so it fits tmsize_t.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.o, tmsize_t(std::min<std::uint64_t>(budget.left(), 0x7fffffff)));
    TIFFOpenOptionsSetErrorHandlerExtR(options.o, quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.o, quiet, nullptr);
    Reader reader{bytes, 0};
    TiffCloser tif{TIFFClientOpenExt("picture", "r", &reader, read_bytes, write_bytes, seek, close_file, file_size,
                                     map_file, unmap_file, options.o)};
    if (!tif.tif) return false;

    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    // Missing orientation tags fall back to libtiff's default; the builder clamps odd values
    // itself.
    if (TIFFGetFieldDefaulted(tif.tif, TIFFTAG_ORIENTATION, &orientation)) out.set_orientation(orientation);

    std::uint32_t width = 0, height = 0;
    std::uint16_t spp = 1, bits = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG, photometric = 0;
    TIFFGetField(tif.tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif.tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif.tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif.tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif.tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif.tif, TIFFTAG_PLANARCONFIG, &planar);
    // A file without a photometric tag is refused outright.
    if (!TIFFGetField(tif.tif, TIFFTAG_PHOTOMETRIC, &photometric)) return false;
    // Width and height left at 0 (absent or zero in the file) are refused.
    if (width == 0 || height == 0) return false;

    bool alpha_ok = true;
    // With 2 or 4 samples, the extra sample must be exactly one unassociated alpha for the
    // scanline path. Anything else goes through the RGBA reader.
    if (spp == 2 || spp == 4) {
      std::uint16_t count = 0;
      std::uint16_t* kinds = nullptr;
      TIFFGetFieldDefaulted(tif.tif, TIFFTAG_EXTRASAMPLES, &count, &kinds);
      alpha_ok = count == 1 && kinds && kinds[0] == EXTRASAMPLE_UNASSALPHA;
    }
    const bool grey = photometric == PHOTOMETRIC_MINISBLACK && (spp == 1 || spp == 2);
    const bool rgb = photometric == PHOTOMETRIC_RGB && (spp == 3 || spp == 4);
    std::optional<Sample> sample;
    if (format == SAMPLEFORMAT_UINT && bits == 8) sample = Sample::u8;
    if (format == SAMPLEFORMAT_UINT && bits == 16) sample = Sample::u16;
    if (format == SAMPLEFORMAT_IEEEFP && bits == 32) sample = Sample::f32;
    // Only untiled, contiguous grey or RGB data in 8-bit, 16-bit or float samples is read in its
    // own layout. Every other file is converted to 8-bit RGBA.
    if (!TIFFIsTiled(tif.tif) && planar == PLANARCONFIG_CONTIG && (grey || rgb) && alpha_ok && sample)
      return decode_scanlines(tif.tif, {width, height, std::uint8_t(spp), *sample}, out);
    return decode_rgba(tif.tif, out, budget);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace bw::picture
