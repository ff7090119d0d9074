// PNG decoder: libpng row by row (whole only when interlaced), in 8 or 16 bits.
#include <bit>
#include <csetjmp>
#include <cstring>
#include <vector>

#include <png.h>

#include "vault/pictures/decode.h"

namespace bw::picture {

namespace {

struct Reader {
  std::span<const std::uint8_t> bytes;
  std::size_t pos = 0;
};

void read_bytes(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<Reader*>(png_get_io_ptr(png));
  if (n > r->bytes.size() - r->pos) png_error(png, "truncated");
  std::memcpy(out, r->bytes.data() + r->pos, n);
  r->pos += n;
}

void on_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
// Everything libpng and its inflater allocate holds picture data: zeroed when
// freed, and counted against the allowance. libpng only warns about a chunk
// longer than the chunk limit and then asks for a buffer of its stated length
// (up to 2 GiB for a file of a few bytes); the allowance refuses it here.
png_voidp on_alloc(png_structp png, png_alloc_size_t n) {
  auto* budget = static_cast<Budget*>(png_get_mem_ptr(png));
  if (!budget || !budget->take(n)) return nullptr;
  return secret_malloc(n);
}
void on_free(png_structp, png_voidp p) { secret_free(p); }
void on_warning(png_structp, png_const_charp) {}

struct DecodeState {
  Reader reader;
  PictureBuilder* out;
  Budget* budget;
  PixelBuffer rows;  // one row, or the whole picture when interlaced
};

// Exits through longjmp on any error: no object with a destructor lives here.
bool run_decoder(png_structp png, png_infop info, DecodeState& st) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, &st.reader, read_bytes);
  // No limit on width or height; ancillary chunks stay within the allowance.
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_set_chunk_malloc_max(png, static_cast<png_alloc_size_t>(st.budget->left()));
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
  png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning, &budget,
                                              on_alloc, on_free);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  DecodeState st{{bytes, 0}, &out, &budget, {}};
  const bool ok = run_decoder(png, info, st);
  png_destroy_read_struct(&png, &info, nullptr);
  return ok;
}

}  // namespace bw::picture
