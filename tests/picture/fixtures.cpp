/*
 * Builds test pictures in memory. Helpers encode an Image (packed 8-bit pixels) or an Indexed
 * picture (palette plus indices) as JPEG, PNG, GIF, WebP, TIFF or BMP through libjpeg-turbo,
 * libpng, giflib, libwebp, libtiff and stb_image_write, and assemble BMP and GIF bytes by hand
 * where a chosen layout is needed: top-down rows, bit masks, RLE, or hand-picked LZW codes. An
 * EXIF orientation is one small TIFF block from exif_tiff, spliced into JPEG, PNG or WebP output.
 * TIFF writers go through a temporary file that is read back and removed. decode_jpeg and max_diff
 * let tests compare results, and ReleaseWatch counts what bw::set_release_observer reports, in one
 * file-wide tally.
 */
#include "fixtures.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

#include <gif_lib.h>
#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

#include "base/secret.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace fixtures {

namespace {

// Little-endian writers, as BMP, GIF and the "II" TIFF header need: put16(b, 0x0112) appends 0x12
// then 0x01, and put32 is two put16 calls with the low half first.
void put16(Bytes& b, unsigned v) { b.push_back(v & 0xff), b.push_back(v >> 8 & 0xff); }
void put32(Bytes& b, unsigned v) { put16(b, v & 0xffff), put16(b, v >> 16); }
// Big-endian, as PNG stores chunk lengths and CRCs: 26 appends 00 00 00 1A.
void put32be(Bytes& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(std::uint8_t(v >> s));
}

// A path that cannot be opened gives an empty vector, because the stream iterator then starts at
// end of stream.
Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// mkstemp creates the file, so the name is taken before it is returned; the descriptor is closed
// and callers reopen the file by path and remove it themselves.
std::string temp_name() {
  char name[] = "/tmp/bw_fixture_XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) throw std::runtime_error("mkstemp");
  close(fd);
  return name;
}

}  // namespace

// The whole of `value` is appended once per pixel, so its size sets the real bytes per pixel; with
// channels 3 and value {255, 0, 0}, a 2 × 2 image gets 12 bytes of red.
Image solid(std::uint32_t width, std::uint32_t height, int channels, std::vector<std::uint8_t> value) {
  Image img{width, height, channels, {}};
  img.pixels.reserve(std::size_t{width} * height * channels);
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i)
    img.pixels.insert(img.pixels.end(), value.begin(), value.end());
  return img;
}

// Layout: an 8-byte header pointing at IFD0 at offset 8, a 2-byte entry count, one 12-byte entry
// and a 4-byte next offset, 26 bytes in all.
Bytes exif_tiff(int orientation) {
  Bytes b = {'I', 'I', 0x2a, 0};
  put32(b, 8);        // IFD0
  put16(b, 1);        // one entry
  put16(b, 0x0112);   // orientation
  put16(b, 3);        // SHORT
  put32(b, 1);
  // A single SHORT fits the entry's 4-byte value field, so it is stored inline in the low two
  // bytes, followed by two zero bytes.
  put16(b, unsigned(orientation)), put16(b, 0);
  put32(b, 0);        // no next IFD
  return b;
}

// One channel is compressed as grayscale, any other count is read as packed RGB with 4:2:0
// subsampling; a failing tjCompress2 throws. With an orientation above zero, an APP1 Exif segment
// is inserted after the SOI marker.
Bytes encode_jpeg(const Image& rgb, int quality, int exif_orientation, bool progressive) {
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int pf = rgb.channels == 1 ? TJPF_GRAY : TJPF_RGB;
  if (tjCompress2(tj, rgb.pixels.data(), int(rgb.width), 0, int(rgb.height), pf, &out, &size,
                  rgb.channels == 1 ? TJSAMP_GRAY : TJSAMP_420, quality, progressive ? TJFLAG_PROGRESSIVE : 0) != 0)
    throw std::runtime_error("tjCompress2");
  Bytes jpeg(out, out + size);
  tjFree(out);
  tjDestroy(tj);
  if (exif_orientation > 0) {
    Bytes app1 = {0xff, 0xe1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    const Bytes tiff = exif_tiff(exif_orientation);
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    // The segment length counts its own two bytes and the payload but not the FF E1 marker: 10 +
    // 26 bytes = 36, minus 2 gives 34, stored high byte first.
    const std::size_t len = app1.size() - 2;
    app1[2] = std::uint8_t(len >> 8), app1[3] = std::uint8_t(len);
    // Offset 2 is just past SOI, so the Exif segment comes before every segment the encoder wrote.
    jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
  }
  return jpeg;
}

// The simplified libpng API is called twice: first with no buffer to learn the size, then to
// write; the buffer is then cut to the size written.
Bytes encode_png(const Image& img, int exif_orientation) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = img.width;
  image.height = img.height;
  // Indexed by channel count 1 to 4; entry 0 is never used for a valid image.
  static const png_uint_32 kFormats[] = {0, PNG_FORMAT_GRAY, PNG_FORMAT_GA, PNG_FORMAT_RGB, PNG_FORMAT_RGBA};
  image.format = kFormats[img.channels];
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, img.pixels.data(), 0, nullptr))
    throw std::runtime_error("png size");
  Bytes png(size);
  if (!png_image_write_to_memory(&image, png.data(), &size, 0, img.pixels.data(), 0, nullptr))
    throw std::runtime_error("png write");
  png.resize(size);
  if (exif_orientation > 0) {
    const Bytes data = exif_tiff(exif_orientation);
    Bytes chunk;
    put32be(chunk, std::uint32_t(data.size()));
    chunk.insert(chunk.end(), {'e', 'X', 'I', 'f'});
    chunk.insert(chunk.end(), data.begin(), data.end());
    // The CRC covers chunk type and data but not the length, hence the 4-byte skip.
    put32be(chunk, std::uint32_t(crc32(0, chunk.data() + 4, uInt(chunk.size() - 4))));
    // 33 is the 8-byte signature plus the IHDR chunk: 4 length, 4 type, 13 data and 4 CRC bytes.
    png.insert(png.begin() + 33, chunk.begin(), chunk.end());  // right after IHDR
  }
  return png;
}

namespace {
// libpng write callback: the io pointer is the Bytes being filled, so each block is appended
// there; the flush callback has nothing to do.
void png_append(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
void png_flush(png_structp) {}
}  // namespace

// The low-level write path lets IHDR ask for Adam7 interlacing; colour type RGB at 8 bits means
// `rgb` must hold 3 channels.
Bytes encode_png_interlaced(const Image& rgb) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, png_append, png_flush);
  png_set_IHDR(png, info, rgb.width, rgb.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_ADAM7,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_bytep> rows(rgb.height);
  // libpng reads the rows through these pointers during png_write_png, so they point straight into
  // the Image buffer and it must outlive that call.
  for (std::uint32_t y = 0; y < rgb.height; ++y) rows[y] = const_cast<png_bytep>(rgb.at(0, y));
  png_set_rows(png, info, rows.data());
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Every pixel gets the same four 16-bit samples; PNG_FORMAT_LINEAR_RGB_ALPHA makes libpng take
// 16-bit linear samples.
Bytes encode_png16(std::uint32_t width, std::uint32_t height, std::uint16_t r, std::uint16_t g, std::uint16_t b,
                   std::uint16_t a) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_LINEAR_RGB_ALPHA;
  std::vector<std::uint16_t> px;
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) px.insert(px.end(), {r, g, b, a});
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, px.data(), 0, nullptr);
  Bytes png(size);
  if (!png_image_write_to_memory(&image, png.data(), &size, 0, px.data(), 0, nullptr))
    throw std::runtime_error("png16");
  png.resize(size);
  return png;
}

namespace {
// giflib output callback: returning n reports that every byte was taken.
int gif_write(GifFileType* gif, const GifByteType* data, int n) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + n);
  return n;
}
}  // namespace

// The global palette holds the exact distinct colours of all frames, read from each pixel's first
// three bytes; the ordered map gives indices in ascending 0xRRGGBB order, and over 256 colours
// throws. Each frame is written full size at 0, 0 after a graphics control extension with delay 10
// and no transparent colour; the screen takes the first frame's size.
Bytes encode_gif(const std::vector<Image>& frames) {
  std::map<std::uint32_t, int> colours;
  for (const Image& f : frames)
    for (std::size_t i = 0; i < std::size_t{f.width} * f.height; ++i) {
      const std::uint8_t* p = f.pixels.data() + i * f.channels;
      // For example (255, 128, 0) becomes the key 0xFF8000.
      colours.emplace(std::uint32_t(p[0]) << 16 | p[1] << 8 | p[2], 0);
    }
  if (colours.size() > 256) throw std::runtime_error("gif palette");
  // The table always has 256 entries; slots past the distinct colours keep what GifMakeMapObject
  // put there.
  ColorMapObject* map = GifMakeMapObject(256, nullptr);
  int n = 0;
  for (auto& [rgb, index] : colours) {
    index = n;
    map->Colors[n++] = GifColorType{GifByteType(rgb >> 16), GifByteType(rgb >> 8), GifByteType(rgb)};
  }
  Bytes out;
  int err = 0;
  GifFileType* gif = EGifOpen(&out, gif_write, &err);
  // true asks for the GIF89 header, which the graphics control extensions below belong to.
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, int(frames[0].width), int(frames[0].height), 8, 0, map);
  for (const Image& f : frames) {
    GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 10, NO_TRANSPARENT_COLOR};
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
    EGifPutImageDesc(gif, 0, 0, int(f.width), int(f.height), false, nullptr);
    std::vector<GifPixelType> line(f.width);
    for (std::uint32_t y = 0; y < f.height; ++y) {
      for (std::uint32_t x = 0; x < f.width; ++x) {
        const std::uint8_t* p = f.at(x, y);
        line[x] = GifPixelType(colours[std::uint32_t(p[0]) << 16 | p[1] << 8 | p[2]]);
      }
      EGifPutLine(gif, line.data(), int(f.width));
    }
  }
  EGifCloseFile(gif, &err);
  GifFreeMapObject(map);
  return out;
}

// Four channels use the RGBA encoders, any other count the RGB ones; lossy mode uses quality 95,
// and a zero size throws. With an orientation, a mux wraps the bitstream together with an EXIF
// chunk.
Bytes encode_webp(const Image& img, bool lossless, int exif_orientation) {
  std::uint8_t* out = nullptr;
  std::size_t size = 0;
  const int stride = int(img.width) * img.channels;
  if (img.channels == 4)
    size = lossless ? WebPEncodeLosslessRGBA(img.pixels.data(), int(img.width), int(img.height), stride, &out)
                    : WebPEncodeRGBA(img.pixels.data(), int(img.width), int(img.height), stride, 95, &out);
  else
    size = lossless ? WebPEncodeLosslessRGB(img.pixels.data(), int(img.width), int(img.height), stride, &out)
                    : WebPEncodeRGB(img.pixels.data(), int(img.width), int(img.height), stride, 95, &out);
  if (!size) throw std::runtime_error("webp");
  Bytes webp(out, out + size);
  WebPFree(out);
  if (exif_orientation > 0) {
    const Bytes exif = exif_tiff(exif_orientation);
    WebPMux* mux = WebPMuxNew();
    const WebPData image{webp.data(), webp.size()}, chunk{exif.data(), exif.size()};
    // Copy flag 1 makes the mux keep its own copies, so reassigning webp from the assembled bytes
    // does not pull data from under it.
    WebPMuxSetImage(mux, &image, 1);
    WebPMuxSetChunk(mux, "EXIF", &chunk, 1);
    WebPData assembled;
    WebPDataInit(&assembled);
    if (WebPMuxAssemble(mux, &assembled) != WEBP_MUX_OK) throw std::runtime_error("webp mux");
    webp.assign(assembled.bytes, assembled.bytes + assembled.size);
    WebPDataClear(&assembled);
    WebPMuxDelete(mux);
  }
  return webp;
}

// Every frame is read as 3-channel RGB and encoded lossless, 100 ms apart, on a canvas the size of
// the first frame.
Bytes encode_webp_animation(const std::vector<Image>& frames) {
  WebPAnimEncoderOptions options;
  WebPAnimEncoderOptionsInit(&options);
  WebPAnimEncoder* enc = WebPAnimEncoderNew(int(frames[0].width), int(frames[0].height), &options);
  int timestamp = 0;
  for (const Image& f : frames) {
    WebPPicture pic;
    WebPPictureInit(&pic);
    pic.width = int(f.width), pic.height = int(f.height), pic.use_argb = 1;
    WebPPictureImportRGB(&pic, f.pixels.data(), int(f.width) * 3);
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = 1;
    WebPAnimEncoderAdd(enc, &pic, timestamp, &config);
    WebPPictureFree(&pic);
    timestamp += 100;
  }
  // A null picture at the end timestamp closes the animation, giving the last frame 100 ms like
  // the others.
  WebPAnimEncoderAdd(enc, nullptr, timestamp, nullptr);
  WebPData data;
  WebPDataInit(&data);
  WebPAnimEncoderAssemble(enc, &data);
  Bytes webp(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(enc);
  return webp;
}

namespace {
// One uncompressed page of 8-bit contiguous samples; with 2 or 4 channels the last is marked
// unassociated alpha. TIFFWriteDirectory ends the page, so the next call on the same handle starts
// a new one.
void write_tiff_page(TIFF* tif, const Image& img, int orientation) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, img.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, img.height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, img.channels);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, img.channels >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  if (img.channels == 2 || img.channels == 4) {
    std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  if (orientation > 0) TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
  for (std::uint32_t y = 0; y < img.height; ++y)
    TIFFWriteScanline(tif, const_cast<std::uint8_t*>(img.at(0, y)), y, 0);
  TIFFWriteDirectory(tif);
}
}  // namespace

// A second image, if given, becomes page two, written without orientation.
Bytes encode_tiff(const Image& img, int orientation, const Image* second) {
  const std::string path = temp_name();
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  write_tiff_page(tif, img, orientation);
  if (second) write_tiff_page(tif, *second, 0);
  TIFFClose(tif);
  Bytes b = read_file(path);
  std::filesystem::remove(path);
  return b;
}

// LZW-compressed 16 × 16 tiles, taking only the first three bytes of each pixel; a 20 × 20 image
// gives tiles at x 0 and 16, the second holding 4 real columns and 12 of zeros.
Bytes encode_tiff_tiled(const Image& img, int orientation) {
  const std::string path = temp_name();
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, img.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, img.height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
  TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
  if (orientation > 0) TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
  std::vector<std::uint8_t> tile(16 * 16 * 3);
  for (std::uint32_t ty = 0; ty < img.height; ty += 16)
    for (std::uint32_t tx = 0; tx < img.width; tx += 16) {
      // Clearing each tile keeps the previous tile's pixels out of the padding at the right and
      // bottom edges.
      std::fill(tile.begin(), tile.end(), 0);
      for (std::uint32_t y = 0; y < 16 && ty + y < img.height; ++y)
        for (std::uint32_t x = 0; x < 16 && tx + x < img.width; ++x)
          std::memcpy(&tile[(y * 16 + x) * 3], img.at(tx + x, ty + y), 3);
      TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0);
    }
  TIFFClose(tif);
  Bytes b = read_file(path);
  std::filesystem::remove(path);
  return b;
}

// 32-bit IEEE float samples of one colour; the same row buffer is written for every line.
Bytes encode_tiff_float(std::uint32_t width, std::uint32_t height, float r, float g, float b) {
  const std::string path = temp_name();
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 32);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  std::vector<float> row;
  for (std::uint32_t x = 0; x < width; ++x) row.insert(row.end(), {r, g, b});
  for (std::uint32_t y = 0; y < height; ++y) TIFFWriteScanline(tif, row.data(), y, 0);
  TIFFClose(tif);
  Bytes bytes = read_file(path);
  std::filesystem::remove(path);
  return bytes;
}

namespace {
// stb output callback: appends each chunk to the Bytes passed as context.
void stb_append(void* context, void* data, int n) {
  auto* out = static_cast<Bytes*>(context);
  out->insert(out->end(), static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + n);
}
}  // namespace

// stb_image_write picks the BMP layout from the channel count; a zero return throws.
Bytes encode_bmp(const Image& img) {
  Bytes out;
  if (!stbi_write_bmp_to_func(stb_append, &out, int(img.width), int(img.height), img.channels, img.pixels.data()))
    throw std::runtime_error("bmp");
  return out;
}

// Each index picks three palette bytes: index 5 copies palette bytes 15 to 17.
Image Indexed::rgb() const {
  Image img{width, height, 3, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
  for (std::size_t i = 0; i < indices.size(); ++i) std::memcpy(&img.pixels[i * 3], &palette[indices[i] * 3u], 3);
  return img;
}

namespace {

// File header and info header; `masks` go in a 56-byte header.
Bytes bmp_headers(std::int32_t width, std::int32_t height, int bits, std::uint32_t compression,
                  const std::uint32_t* masks, std::size_t colours, std::size_t data_size) {
  // Masks make a 56-byte info header, the 40-byte one plus four 4-byte masks. The data offset adds
  // 4 bytes per palette entry: 16 colours and no masks give 14 + 40 + 64 = 118.
  const std::uint32_t header_size = masks ? 56 : 40;
  const auto offset = std::uint32_t(14 + header_size + colours * 4);
  Bytes b = {'B', 'M'};
  put32(b, offset + std::uint32_t(data_size)), put32(b, 0), put32(b, offset);
  put32(b, header_size), put32(b, std::uint32_t(width)), put32(b, std::uint32_t(height));
  put16(b, 1), put16(b, unsigned(bits)), put32(b, compression), put32(b, std::uint32_t(data_size));
  put32(b, 2835), put32(b, 2835), put32(b, std::uint32_t(colours)), put32(b, 0);
  // Masks are written in array order, red, green, blue, alpha.
  for (int c = 0; masks && c < 4; ++c) put32(b, masks[c]);
  return b;
}

// Pads one row to a multiple of 4 bytes counted from row_start: two 24-bit pixels take 6 bytes and
// get 2 zeros.
void pad_to_4(Bytes& b, std::size_t row_start) {
  while ((b.size() - row_start) % 4) b.push_back(0);
}

}  // namespace

// The palette comes as RGB triples and is written as BGR plus a zero byte; a trailing part shorter
// than 3 bytes is dropped. `data` is copied as given, with no padding added.
Bytes bmp_file(std::int32_t width, std::int32_t height, int bits, std::uint32_t compression,
               const std::vector<std::uint8_t>& palette, const Bytes& data) {
  Bytes b = bmp_headers(width, height, bits, compression, nullptr, palette.size() / 3, data.size());
  for (std::size_t i = 0; i + 2 < palette.size(); i += 3) b.insert(b.end(), {palette[i + 2], palette[i + 1], palette[i], 0});
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// A negative height marks top-down rows, so row 0 is written first, as BGR, with alpha appended
// for 4 channels at 32 bits.
Bytes encode_bmp_top_down(const Image& img) {
  Bytes data;
  for (std::uint32_t y = 0; y < img.height; ++y) {
    const std::size_t start = data.size();
    for (std::uint32_t x = 0; x < img.width; ++x) {
      const std::uint8_t* p = img.at(x, y);
      data.insert(data.end(), {p[2], p[1], p[0]});
      if (img.channels == 4) data.push_back(p[3]);
    }
    pad_to_4(data, start);
  }
  Bytes b = bmp_headers(std::int32_t(img.width), -std::int32_t(img.height), img.channels == 4 ? 32 : 24, 0, nullptr,
                        0, data.size());
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// Rows go bottom first, the loop counting y down from height - 1. Each channel is scaled to its
// mask's width with rounding; a 5-bit mask 0xF800 has shift 11 and max 31, so 200 gives (200 × 31
// + 127) / 255 = 24, stored as 24 << 11. A zero mask is skipped, and alpha is 255 without a fourth
// channel.
Bytes encode_bmp_masks(const Image& img, int bits, const std::uint32_t (&masks)[4]) {
  Bytes data;
  for (std::uint32_t y = img.height; y-- > 0;) {
    const std::size_t start = data.size();
    for (std::uint32_t x = 0; x < img.width; ++x) {
      const std::uint8_t* p = img.at(x, y);
      const unsigned rgba[4] = {p[0], p[1], p[2], img.channels == 4 ? p[3] : 255u};
      std::uint32_t v = 0;
      for (int c = 0; c < 4; ++c) {
        if (!masks[c]) continue;
        const int shift = __builtin_ctz(masks[c]);
        const std::uint32_t max = masks[c] >> shift;
        v |= std::uint32_t((std::uint64_t{rgba[c]} * max + 127) / 255) << shift;
      }
      // The low bits / 8 bytes of v go out least significant first: two bytes for 16 bits.
      for (int k = 0; k < bits / 8; ++k) data.push_back(std::uint8_t(v >> (8 * k)));
    }
    pad_to_4(data, start);
  }
  Bytes b = bmp_headers(std::int32_t(img.width), std::int32_t(img.height), bits, 3, masks, 0, data.size());
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// Skip pixels become delta escapes, repeats become (count, value) pairs, other stretches go out in
// absolute mode or as one-pixel pairs. Each row, bottom first, ends with 0 0, the last with 0 1;
// the count byte caps every run at 255.
Bytes encode_bmp_rle(const Indexed& pic, int bits) {
  const std::uint32_t w = pic.width, h = pic.height;
  Bytes data;
  for (std::uint32_t sy = 0; sy < h; ++sy) {
    const std::uint8_t* row = pic.indices.data() + std::size_t{h - 1 - sy} * w;  // bottom row first
    // Length of the run at x: one index (RLE8), or two alternating ones (RLE4).
    auto run = [&](std::uint32_t x) {
      std::uint32_t r = 1;
      while (x + r < w && r < 255 && row[x + r] != kRleSkip && row[x + r] == row[x + (bits == 8 ? 0 : r % 2)]) ++r;
      return r;
    };
    std::uint32_t x = 0;
    while (x < w) {
      if (row[x] == kRleSkip) {
        std::uint32_t j = x;
        while (j < w && row[j] == kRleSkip) ++j;
        if (j == w) break;  // the rest of the row by the end of line
        // Deltas over 255 are split: a gap of 300 becomes steps of 255 and 45.
        for (std::uint32_t dx = j - x; dx > 0;) {
          const std::uint32_t step = std::min<std::uint32_t>(dx, 255);
          data.insert(data.end(), {0, 2, std::uint8_t(step), 0});
          dx -= step;
        }
        x = j;
        continue;
      }
      const std::uint32_t r = run(x);
      // Two RLE4 pixels still fit one pair as two nibbles, while two RLE8 pixels go out on the
      // paths below.
      if (r >= 3 || (r == 2 && bits == 4)) {
        // In RLE4 the first index goes in the high nibble, the second in the low one.
        const std::uint8_t value = bits == 8 ? row[x] : std::uint8_t(row[x] << 4 | row[x + 1]);
        data.insert(data.end(), {std::uint8_t(r), value});
        x += r;
        continue;
      }
      std::uint32_t n = 0;
      while (x + n < w && n < 255 && row[x + n] != kRleSkip && (n == 0 || run(x + n) < 3)) ++n;
      // After a zero byte, counts 0, 1 and 2 mean end of line, end of bitmap and delta, so
      // absolute mode needs 3 or more; shorter stretches go out as one-pixel pairs.
      if (n < 3) {
        for (std::uint32_t k = 0; k < n; ++k)
          data.insert(data.end(), {1, bits == 8 ? row[x + k] : std::uint8_t(row[x + k] << 4)});
      } else {
        const std::size_t start = data.size();
        data.insert(data.end(), {0, std::uint8_t(n)});
        for (std::uint32_t k = 0; k < n; k += bits == 8 ? 1 : 2)
          data.push_back(bits == 8 ? row[x + k] : std::uint8_t(row[x + k] << 4 | (k + 1 < n ? row[x + k + 1] : 0)));
        // Absolute data must end on an even byte count, so an odd one gets a zero byte.
        if ((data.size() - start) % 2) data.push_back(0);
      }
      x += n;
    }
    data.insert(data.end(), {0, std::uint8_t(sy + 1 == h ? 1 : 0)});
  }
  // Compression 1 is RLE8 and 2 is RLE4.
  return bmp_file(std::int32_t(w), std::int32_t(h), bits, bits == 8 ? 1 : 2, pic.palette, data);
}

namespace {

// Codes packed from the least significant bit, in sub-blocks, in a GIF89a
// with a 256-colour table.
Bytes gif_around(const Indexed& pic, bool interlaced, int min_code_size,
                 const std::vector<std::pair<unsigned, unsigned>>& codes) {
  // Writes the GIF89a header and screen descriptor, a 256-entry colour table (the palette,
  // zero-filled or cut at 768 bytes), one image descriptor and the packed codes.
  Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
  put16(b, pic.width), put16(b, pic.height);
  b.insert(b.end(), {0xf7, 0, 0});
  for (std::size_t i = 0; i < 256 * 3; ++i) b.push_back(i < pic.palette.size() ? pic.palette[i] : 0);
  b.push_back(0x2c);
  put16(b, 0), put16(b, 0), put16(b, pic.width), put16(b, pic.height);
  // 0x40 is the interlace flag of the image descriptor.
  b.push_back(interlaced ? 0x40 : 0);
  b.push_back(std::uint8_t(min_code_size));
  Bytes packed;
  std::uint32_t acc = 0;
  unsigned n = 0;
  for (auto [code, width] : codes) {
    // Each code lands above the pending bits: (256, 9) then (65, 9) fill bits 0 to 8 and 9 to 17,
    // and after the first, one byte goes out and one bit stays pending.
    acc |= code << n, n += width;
    for (; n >= 8; n -= 8, acc >>= 8) packed.push_back(std::uint8_t(acc));
  }
  if (n) packed.push_back(std::uint8_t(acc));
  // Data goes in sub-blocks of at most 255 bytes, each led by its length: 600 bytes become 255,
  // 255 and 90.
  for (std::size_t at = 0; at < packed.size(); at += 255) {
    const std::size_t len = std::min<std::size_t>(255, packed.size() - at);
    b.push_back(std::uint8_t(len));
    b.insert(b.end(), packed.begin() + std::ptrdiff_t(at), packed.begin() + std::ptrdiff_t(at + len));
  }
  // A zero-length block ends the image data, followed by the trailer byte.
  b.insert(b.end(), {0, 0x3b});
  return b;
}

}  // namespace

// Writes the caller's codes and widths as given, in a non-interlaced GIF.
Bytes gif_from_codes(const Indexed& pic, int min_code_size, const std::vector<std::pair<unsigned, unsigned>>& codes) {
  return gif_around(pic, false, min_code_size, codes);
}

// LZW with minimum code size 8: clear is 256, end 257, entries run from 258 to 4095. A negative
// clear_after_full never clears a full table; otherwise a clear goes out once more than that many
// codes are emitted with the table full, 0 meaning right after the first.
Bytes encode_gif_lzw(const Indexed& pic, bool interlaced, int clear_after_full) {
  std::vector<std::uint8_t> stream;
  // Interlaced passes start at rows 0, 4, 2, 1 with steps 8, 8, 4, 2: ten rows are sent as 0 8, 4,
  // 2 6, 1 3 5 7 9.
  static const unsigned kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < (interlaced ? 4 : 1); ++pass)
    for (std::uint32_t y = interlaced ? kStart[pass] : 0; y < pic.height; y += interlaced ? kStep[pass] : 1)
      stream.insert(stream.end(), pic.indices.begin() + std::ptrdiff_t(y * pic.width),
                    pic.indices.begin() + std::ptrdiff_t((y + 1) * pic.width));
  const unsigned clear = 256, end = 257;
  std::vector<std::pair<unsigned, unsigned>> codes;
  std::map<std::pair<unsigned, unsigned>, unsigned> table;
  unsigned next = 258;          // the encoder's next entry
  unsigned reader_next = 258;   // the entry a reader adds on the next code
  bool first = true;            // no entry is added for the first code after a clear
  auto emit = [&](unsigned code) {
    // The width follows the reader's table, which gains each entry one code later than the
    // encoder's: reader_next 511 gives 9 bits, 512 gives 10, clamped to 9 to 12.
    const unsigned width = std::min(12u, std::max(9u, unsigned(std::bit_width(reader_next))));
    codes.push_back({code, width});
    if (code == clear) {
      table.clear(), next = reader_next = 258, first = true;
    } else if (code != end) {
      // Capping at 4096 keeps the width at 12 once a reader's table is full.
      if (!first && reader_next < 4096) ++reader_next;
      first = false;
    }
  };
  emit(clear);
  int after_full = 0;
  unsigned prefix = stream[0];
  for (std::size_t i = 1; i < stream.size(); ++i) {
    const auto found = table.find({prefix, stream[i]});
    if (found != table.end()) {
      prefix = found->second;
      continue;
    }
    emit(prefix);
    // With 4096 entries nothing more is added, and the table stays as it is until a clear.
    if (next < 4096) {
      table[{prefix, stream[i]}] = next++;
    } else if (clear_after_full >= 0 && ++after_full > clear_after_full) {
      emit(clear);
      after_full = 0;
    }
    prefix = stream[i];
  }
  // The last pending string goes out before the end code.
  emit(prefix);
  emit(end);
  return gif_around(pic, interlaced, 8, codes);
}

// Every pixel gets the same four CMYK bytes; 4:4:4 at quality 95, and a failure throws.
Bytes encode_jpeg_cmyk(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> cmyk) {
  const Image img = solid(width, height, 4, std::move(cmyk));
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  if (tjCompress2(tj, img.pixels.data(), int(width), 0, int(height), TJPF_CMYK, &out, &size, TJSAMP_444, 95, 0) != 0)
    throw std::runtime_error("cmyk");
  Bytes jpeg(out, out + size);
  tjFree(out);
  tjDestroy(tj);
  return jpeg;
}

// The header is read first for the size; output is always RGB, and the handle is destroyed on
// every path out.
Image decode_jpeg(const Bytes& jpeg) {
  tjhandle tj = tjInitDecompress();
  int w = 0, h = 0, sub = 0, cs = 0;
  if (tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &w, &h, &sub, &cs) != 0) {
    tjDestroy(tj);
    throw std::runtime_error("not a JPEG");
  }
  Image img{std::uint32_t(w), std::uint32_t(h), 3, std::vector<std::uint8_t>(std::size_t(w) * h * 3)};
  if (tjDecompress2(tj, jpeg.data(), jpeg.size(), img.pixels.data(), w, 0, h, TJPF_RGB, 0) != 0) {
    tjDestroy(tj);
    throw std::runtime_error("bad JPEG");
  }
  tjDestroy(tj);
  return img;
}

// Largest absolute byte difference over n bytes; 0 when n is 0 or less.
int max_diff(const std::uint8_t* a, const std::uint8_t* b, int n) {
  int d = 0;
  for (int i = 0; i < n; ++i) d = std::max(d, std::abs(int(a[i]) - int(b[i])));
  return d;
}

namespace {
// One file-wide tally shared by every ReleaseWatch: a second watch resets the same counters, and
// either destructor removes the observer.
struct Released {
  std::size_t blocks = 0, bytes = 0, dirty = 0, largest = 0;
} released;
// `largest` keeps the biggest n seen; `dirty` counts blocks with any non-zero byte when handed
// over.
void observe(const void* p, std::size_t n) {
  ++released.blocks;
  released.bytes += n;
  released.largest = std::max(released.largest, n);
  const auto* b = static_cast<const std::uint8_t*>(p);
  if (std::any_of(b, b + n, [](std::uint8_t c) { return c != 0; })) ++released.dirty;
}
}  // namespace

// Counters are reset before the observer is installed, so counts start at zero.
ReleaseWatch::ReleaseWatch() {
  released = {};
  bw::set_release_observer(observe);
}
// The counters keep their values after the observer is removed.
ReleaseWatch::~ReleaseWatch() { bw::set_release_observer(nullptr); }
std::size_t ReleaseWatch::blocks() const { return released.blocks; }
std::size_t ReleaseWatch::bytes() const { return released.bytes; }
std::size_t ReleaseWatch::dirty() const { return released.dirty; }
std::size_t ReleaseWatch::largest() const { return released.largest; }

}  // namespace fixtures
