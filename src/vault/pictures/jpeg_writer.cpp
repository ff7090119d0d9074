// The JPEG writer: baseline, JFIF, 4:4:4, standard tables, into wiping storage.
#include "vault/pictures/jpeg_writer.h"

#include <algorithm>
#include <new>

#include "vault/pictures/jpeg_errors.h"

namespace bw::picture {

namespace {

// libjpeg destination that grows a wiping buffer, so no copy of the JPEG
// bytes is ever released unwiped.
struct SecretDest {
  jpeg_destination_mgr mgr;
  SecretBytes* out;
  bool failed;
};

// Gives libjpeg the whole preallocated buffer. encode_jpeg sizes it to at least 4,096 bytes, so it
// never starts empty.
void dest_init(j_compress_ptr c) {
  auto* d = reinterpret_cast<SecretDest*>(c->dest);
  d->mgr.next_output_byte = d->out->data();
  d->mgr.free_in_buffer = d->out->size();
}

// libjpeg calls this only when the buffer is full, so the used count is the whole size. Doubling
// it (200,000 bytes become 400,000) leaves the upper half free, and output continues there.
boolean dest_empty(j_compress_ptr c) {
  auto* d = reinterpret_cast<SecretDest*>(c->dest);
  const std::size_t used = d->out->size();
  try {
    d->out->resize(used * 2);  // a new block: the old one is wiped as it goes
  } catch (const std::bad_alloc&) {
    // This flag lets encode_jpeg treat the run as failed apart from what run_encoder returns.
    d->failed = true;
    ERREXIT(c, JERR_OUT_OF_MEMORY);
  }
  d->mgr.next_output_byte = d->out->data() + used;
  d->mgr.free_in_buffer = d->out->size() - used;
  return TRUE;
}

// Trims the unused tail so the buffer's size becomes the JPEG's length.
void dest_term(j_compress_ptr c) {
  auto* d = reinterpret_cast<SecretDest*>(c->dest);
  d->out->resize(d->out->size() - d->mgr.free_in_buffer);
}

// Kept apart from every object with a destructor: libjpeg leaves through longjmp.
bool run_encoder(jpeg_compress_struct& c, JpegErrors& err, SecretDest& dest, const std::uint8_t* rgb,
                 std::uint32_t width, std::uint32_t height, int quality) {
  c.err = bind_jpeg_errors(err);
  // setjmp returns nonzero when an error longjmps back here. The compressor is destroyed on this
  // branch because the normal path's destroy is skipped.
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&c);
    return false;
  }
  jpeg_create_compress(&c);
  dest.mgr.init_destination = dest_init;
  dest.mgr.empty_output_buffer = dest_empty;
  dest.mgr.term_destination = dest_term;
  // The callbacks cast c->dest back to SecretDest, which holds because mgr is its first member.
  c.dest = &dest.mgr;
  c.image_width = width;
  c.image_height = height;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  // TRUE forces baseline: quantization values are limited to 8 bits.
  jpeg_set_quality(&c, quality, TRUE);
  // Sampling every component at 1 × 1 gives 4:4:4 rather than the defaults' subsampled chroma.
  for (int i = 0; i < c.num_components; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
  c.optimize_coding = FALSE;
  c.write_JFIF_header = TRUE;
  // Density unit 0 with 1:1 states only the pixel aspect ratio, not a resolution.
  c.density_unit = 0;
  c.X_density = c.Y_density = 1;
  jpeg_start_compress(&c, TRUE);
  const std::size_t stride = std::size_t{width} * 3;
  while (c.next_scanline < c.image_height) {
    // libjpeg's row type is non-const, so the constness is cast away. Row y starts at y × width ×
    // 3 bytes.
    JSAMPROW row = const_cast<JSAMPROW>(rgb + std::size_t{c.next_scanline} * stride);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return true;
}

}  // namespace

std::optional<SecretBytes> encode_jpeg(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height,
                                       int quality) noexcept {
  if (width == 0 || height == 0 || width > 65535 || height > 65535 || quality < 1 || quality > 100)
    return std::nullopt;
  try {
    // The starting guess is a quarter byte per pixel: 1000 × 800 gives 200,000 bytes, and small
    // pictures get 4,096.
    SecretBytes out(std::max<std::size_t>(4096, std::size_t{width} * height / 4));
    SecretDest dest{};
    dest.out = &out;
    jpeg_compress_struct c{};
    JpegErrors err{};
    if (!run_encoder(c, err, dest, rgb, width, height, quality) || dest.failed) {
      // Whatever was written is wiped before the buffer is released.
      wipe(out);
      return std::nullopt;
    }
    return out;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace bw::picture
