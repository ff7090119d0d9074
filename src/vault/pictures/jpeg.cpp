// JPEG decoder: libjpeg(-turbo) reading the first picture, reduced while
// decoding where the fit allows, CMYK and grey turned into RGB.
#include <algorithm>
#include <cstring>
#include <vector>

#include "vault/pictures/decode.h"
#include "vault/pictures/jpeg_errors.h"

namespace bw::picture {

namespace {

// A progressive file can ask for any number of passes over the whole picture.
constexpr int kMaxScans = 500;

void on_progress(j_common_ptr c) {
  auto* d = reinterpret_cast<j_decompress_ptr>(c);
  if (d->input_scan_number > kMaxScans) ERREXIT(c, JERR_NOT_COMPILED);
}

struct DecodeState {
  std::span<const std::uint8_t> bytes;
  PictureBuilder* out;
  Budget* budget;
  PixelBuffer row;
  PixelBuffer rgb;  // a CMYK row turned into RGB
  jpeg_progress_mgr progress;
};

constexpr unsigned kScale = 8;

// Exits through longjmp on any error: no object with a destructor lives here.
bool run_decoder(jpeg_decompress_struct& d, JpegErrors& err, DecodeState& st) {
  d.err = bind_jpeg_errors(err);
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&d);
    return false;
  }
  jpeg_create_decompress(&d);
  d.mem->max_memory_to_use = static_cast<long>(std::min<std::uint64_t>(st.budget->left(), 0x7fffffff));
  st.progress.progress_monitor = on_progress;
  d.progress = &st.progress;
  jpeg_mem_src(&d, st.bytes.data(), static_cast<unsigned long>(st.bytes.size()));
  jpeg_save_markers(&d, JPEG_APP0 + 1, 0xFFFF);
  if (jpeg_read_header(&d, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&d);
    return false;
  }
  for (jpeg_saved_marker_ptr m = d.marker_list; m; m = m->next) {
    if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
      st.out->set_orientation(exif_orientation({m->data, m->data_length}));
      break;
    }
  }
  const bool cmyk = d.jpeg_color_space == JCS_CMYK || d.jpeg_color_space == JCS_YCCK;
  d.out_color_space = cmyk ? JCS_CMYK : d.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB;
  d.dct_method = JDCT_ISLOW;
  // The 1/8 reduced decode gives each 8 × 8 block its exact mean, which is
  // what the box filter would make of it; only used when at least a further
  // halving by the box filter follows.
  const Size target = st.out->target(d.image_width, d.image_height);
  const std::uint64_t w8 = (std::uint64_t{d.image_width} + kScale - 1) / kScale;
  const std::uint64_t h8 = (std::uint64_t{d.image_height} + kScale - 1) / kScale;
  if (w8 >= 2ull * target.width && h8 >= 2ull * target.height) {
    d.scale_num = 1;
    d.scale_denom = kScale;
  }
  // Whole-picture coefficient buffers of multi-scan files count against the allowance.
  if (d.progressive_mode || d.buffered_image) {
    std::uint64_t coef = 0;
    for (int i = 0; i < d.num_components; ++i)
      coef += std::uint64_t{d.comp_info[i].width_in_blocks} * d.comp_info[i].height_in_blocks * 128;
    if (!st.budget->take(coef)) ERREXIT(&d, JERR_OUT_OF_MEMORY);
  }
  jpeg_start_decompress(&d);
  Layout layout{d.output_width, d.output_height, std::uint8_t(cmyk ? 3 : d.output_components), Sample::u8};
  if (!st.out->begin(layout, {d.image_width, d.image_height})) ERREXIT(&d, JERR_OUT_OF_MEMORY);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = st.row.data();
    if (jpeg_read_scanlines(&d, &row, 1) != 1) ERREXIT(&d, JERR_INPUT_EMPTY);
    if (cmyk) {
      // Adobe writes inverted CMYK; others store it plain.
      const bool inverted = d.saw_Adobe_marker;
      for (std::size_t x = 0; x < d.output_width; ++x) {
        unsigned k = row[x * 4 + 3];
        if (!inverted) k = 255 - k;
        for (int ch = 0; ch < 3; ++ch) {
          unsigned v = row[x * 4 + ch];
          if (!inverted) v = 255 - v;
          st.rgb[x * 3 + ch] = std::uint8_t((v * k + 127) / 255);
        }
      }
      st.out->push_row(st.rgb.data());
    } else {
      st.out->push_row(row);
    }
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return true;
}

}  // namespace

bool decode_jpeg(std::span<const std::uint8_t> bytes, PictureBuilder& out, Budget& budget) {
  if (bytes.size() > 0xFFFFFFFFu) return false;
  DecodeState st{bytes, &out, &budget, {}, {}, {}};
  // Rows are at most 65,535 pixels of 4 samples: reserve before libjpeg runs.
  st.row.resize(65535 * 4);
  st.rgb.resize(65535 * 3);
  jpeg_decompress_struct d{};
  JpegErrors err{};
  return run_decoder(d, err, st);
}

}  // namespace bw::picture
