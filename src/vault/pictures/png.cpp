// PNG decoder: libpng row by row (whole only when interlaced), in 8 or 16 bits.
#include <algorithm>
#include <array>
#include <bit>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <vector>

#include <libdeflate.h>
#include <png.h>

#include "vault/pictures/decode.h"

namespace bw::picture {

namespace {

// What libpng reads: the file itself, or the file with its image data
// already inflated and handed on as stored deflate blocks.
struct Reader {
  std::vector<std::span<const std::uint8_t>> pieces;
  std::size_t piece = 0;
  std::size_t pos = 0;
};

void read_bytes(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<Reader*>(png_get_io_ptr(png));
  while (n > 0) {
    if (r->piece == r->pieces.size()) png_error(png, "truncated");
    const std::span<const std::uint8_t> p = r->pieces[r->piece];
    const std::size_t take = std::min(n, p.size() - r->pos);
    std::memcpy(out, p.data() + r->pos, take);
    out += take;
    n -= take;
    r->pos += take;
    if (r->pos == p.size()) ++r->piece, r->pos = 0;
  }
}

void on_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
// Everything libpng and its inflater allocate holds picture data: zeroed when freed.
png_voidp on_alloc(png_structp, png_alloc_size_t n) { return secret_malloc(n); }
void on_free(png_structp, png_voidp p) { secret_free(p); }
void on_warning(png_structp, png_const_charp) {}

struct DecodeState {
  Reader reader;
  PictureBuilder* out;
  Budget* budget;
  std::uint64_t chunk_limit;  // the largest ancillary chunk libpng takes
  bool inflated;              // the reader hands on inflated image data
  PixelBuffer rows;  // one row, or the whole picture when interlaced
};

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

void put_be32(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v >> 24), p[1] = std::uint8_t(v >> 16), p[2] = std::uint8_t(v >> 8), p[3] = std::uint8_t(v);
}

struct DecompressorFree {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// The image data of a non-interlaced file inflated at once by libdeflate,
// which is several times faster than zlib's inflate behind libpng. libpng then
// reads a copy of the file whose IDAT chunks are one chunk of stored blocks,
// and does everything else as it would on the file itself. Only a file whose
// chunks up to the image data are sound, whose zlib stream (32 KiB window)
// fills exactly the IDAT chunks and gives exactly the rows is read this way:
// anything else is read from the file itself, with libpng's own answers.
struct Inflated {
  LargeBuffer compressed;  // the IDAT chunks' data, when there are several
  LargeBuffer data;        // the filtered rows
  std::vector<std::array<std::uint8_t, 5>> block_heads;
  std::uint8_t head[10];   // IDAT length and name, zlib header
  std::uint8_t tail[8];    // Adler-32 of the rows, chunk CRC (not checked)
};

bool inflate_image_data(std::span<const std::uint8_t> b, Budget& budget, Inflated& inf, Reader& reader) {
  static constexpr std::uint8_t kIHDR[4] = {'I', 'H', 'D', 'R'}, kIDAT[4] = {'I', 'D', 'A', 'T'};
  std::size_t pos = 8;
  std::uint64_t expected = 0, whole = 0;
  std::size_t first_idat = 0, end_idat = 0;
  std::vector<std::span<const std::uint8_t>> parts;
  for (bool first = true;; first = false) {
    if (b.size() - pos < 12) return false;
    const std::uint32_t len = be32(b.data() + pos);
    const std::uint8_t* type = b.data() + pos + 4;
    if (len > PNG_UINT_31_MAX || b.size() - pos - 12 < len) return false;
    const bool idat = std::memcmp(type, kIDAT, 4) == 0;
    if (!idat && !parts.empty()) break;  // the end of the IDAT chunks
    if (libdeflate_crc32(0, type, std::size_t{len} + 4) != be32(type + 4 + len)) return false;
    if (first) {
      if (std::memcmp(type, kIHDR, 4) != 0 || len != 13) return false;
      const std::uint8_t* h = type + 4;
      const std::uint32_t w = be32(h), ht = be32(h + 4);
      const unsigned depth = h[8], color = h[9];
      if (w == 0 || ht == 0 || w > PNG_UINT_31_MAX || ht > PNG_UINT_31_MAX || h[10] != 0 || h[11] != 0 || h[12] != 0)
        return false;
      unsigned channels = 0;
      switch (color) {
        case 0: channels = 1; break;
        case 2: channels = 3; break;
        case 3: channels = 1; break;
        case 4: channels = 2; break;
        case 6: channels = 4; break;
        default: return false;
      }
      if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16) return false;
      const std::uint64_t row = (std::uint64_t{w} * channels * depth + 7) / 8 + 1;
      // One IDAT chunk of stored blocks must hold the rows.
      if (static_cast<unsigned __int128>(row) * ht > PNG_UINT_31_MAX / 2) return false;
      expected = row * ht;
      whole = std::uint64_t{w} * ht * 8;  // the most the decoded picture can take
    }
    if (idat) {
      if (parts.empty()) first_idat = pos;
      parts.push_back({type + 4, len});
      end_idat = pos + 12 + len;
    }
    pos += 12 + std::size_t{len};
  }
  // The decoded picture must still fit once the inflated rows are charged,
  // so that going this way never refuses a file the other would take.
  std::size_t in_size = 0;
  for (auto p : parts) in_size += p.size();
  const std::uint64_t extra = expected + (parts.size() > 1 ? in_size : 0);
  if (in_size < 6 || budget.left() < extra || budget.left() - extra < whole || !budget.take(extra))
    return false;
  std::span<const std::uint8_t> in = parts.front();
  if (parts.size() > 1) {
    inf.compressed = LargeBuffer(in_size);
    std::uint8_t* o = inf.compressed.data();
    for (auto p : parts) std::memcpy(o, p.data(), p.size()), o += p.size();
    in = {inf.compressed.data(), in_size};
  }
  if ((in[0] >> 4) != 7) return false;  // zlib's window as the file declares it: 32 KiB only
  inf.data = LargeBuffer(expected);
  std::unique_ptr<libdeflate_decompressor, DecompressorFree> d(libdeflate_alloc_decompressor());
  std::size_t used = 0;
  if (!d || libdeflate_zlib_decompress_ex(d.get(), in.data(), in.size(), inf.data.data(), expected, &used,
                                          nullptr) != LIBDEFLATE_SUCCESS ||
      used != in.size())
    return false;

  const std::size_t blocks = std::max<std::size_t>(1, (expected + 65534) / 65535);
  inf.block_heads.resize(blocks);
  put_be32(inf.head, std::uint32_t(2 + blocks * 5 + expected + 4));
  std::memcpy(inf.head + 4, kIDAT, 4);
  inf.head[8] = 0x78, inf.head[9] = 0x01;
  std::memcpy(inf.tail, in.data() + in.size() - 4, 4);
  std::memset(inf.tail + 4, 0, 4);
  reader.pieces.clear();
  reader.pieces.push_back(b.subspan(0, first_idat));
  reader.pieces.push_back({inf.head, sizeof inf.head});
  for (std::size_t i = 0; i < blocks; ++i) {
    const std::size_t at = i * 65535, n = std::min<std::size_t>(65535, expected - at);
    std::array<std::uint8_t, 5>& h = inf.block_heads[i];
    h = {std::uint8_t(i + 1 == blocks), std::uint8_t(n), std::uint8_t(n >> 8), std::uint8_t(~n), std::uint8_t(~n >> 8)};
    reader.pieces.push_back({h.data(), 5});
    reader.pieces.push_back({inf.data.data() + at, n});
  }
  reader.pieces.push_back({inf.tail, sizeof inf.tail});
  reader.pieces.push_back(b.subspan(end_idat));
  return true;
}

// Exits through longjmp on any error: no object with a destructor lives here.
bool run_decoder(png_structp png, png_infop info, DecodeState& st) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, &st.reader, read_bytes);
  // No limit on width or height; ancillary chunks stay within the allowance.
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_set_chunk_malloc_max(png, static_cast<png_alloc_size_t>(st.chunk_limit));
  if (st.inflated) {
    // Every CRC up to here was checked and the Adler-32 of the rows too; the
    // stored blocks are read in large pieces.
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
    png_set_compression_buffer_size(png, 1 << 20);
  }
  png_read_info(png, info);

  png_uint_32 width = 0, height = 0;
  int depth = 0, color = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &color, &interlace, nullptr, nullptr);
  png_uint_32 exif_size = 0;
  png_bytep exif = nullptr;
  if (png_get_eXIf_1(png, info, &exif_size, &exif) && exif && exif_size > 0)
    st.out->set_orientation(exif_orientation({exif, exif_size}));

  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (depth == 16 && std::endian::native == std::endian::little) png_set_swap(png);  // machine order
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);

  const int channels = png_get_channels(png, info);
  const int out_depth = png_get_bit_depth(png, info);
  if (channels < 1 || channels > 4 || (out_depth != 8 && out_depth != 16)) return false;
  Layout layout{width, height, std::uint8_t(channels), out_depth == 16 ? Sample::u16 : Sample::u8};
  const std::size_t stride = row_size(layout);
  if (png_get_rowbytes(png, info) != stride) return false;
  if (!st.out->begin(layout)) return false;
  // Interlaced rows arrive in passes, so those files need the whole picture.
  if (passes > 1 && !st.budget->take(std::uint64_t{stride} * height)) return false;
  try {
    st.rows.resize(passes > 1 ? stride * height : stride);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (passes > 1) {
    for (int p = 0; p < passes; ++p)
      for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, st.rows.data() + y * stride, nullptr);
    for (png_uint_32 y = 0; y < height; ++y) st.out->push_row(st.rows.data() + y * stride);
  } else {
    for (png_uint_32 y = 0; y < height; ++y) {
      png_read_row(png, st.rows.data(), nullptr);
      st.out->push_row(st.rows.data());
    }
  }
  return true;
}

}  // namespace

bool decode_png(std::span<const std::uint8_t> bytes, PictureBuilder& out, Budget& budget) {
  png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning, nullptr,
                                              on_alloc, on_free);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  DecodeState st{{{bytes}}, &out, &budget, budget.left(), false, {}};
  Inflated inflated;
  try {
    st.inflated = inflate_image_data(bytes, budget, inflated, st.reader);
  } catch (const std::bad_alloc&) {
    st.inflated = false;
  }
  if (!st.inflated) {
    st.reader = {{bytes}};
    inflated = {};
  }
  const bool ok = run_decoder(png, info, st);
  png_destroy_read_struct(&png, &info, nullptr);
  return ok;
}

}  // namespace bw::picture
