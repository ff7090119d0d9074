// WebP decoder: still pictures (shrunk while decoding where possible) and first frames.
#include <cstring>
#include <new>

#include <webp/decode.h>
#include <webp/demux.h>

#include "vault/pictures/decode.h"

namespace bw::picture {

namespace {

struct DemuxCloser {
  WebPDemuxer* d;
  ~DemuxCloser() { WebPDemuxDelete(d); }
};
struct IteratorEnd {
  WebPIterator* it;
  ~IteratorEnd() { WebPDemuxReleaseIterator(it); }
};

// One picture (a still file or an animation frame) into `pixels`, at `size`:
// smaller than the picture when libwebp shrinks it while decoding. The
// output memory is ours, so the decoded pixels stay in wiping storage.
bool decode_into(const std::uint8_t* data, std::size_t len, bool alpha, Size size, bool scale, std::uint8_t* pixels) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return false;
  const std::size_t stride = std::size_t{size.width} * (alpha ? 4 : 3);
  config.output.colorspace = alpha ? MODE_RGBA : MODE_RGB;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = pixels;
  config.output.u.RGBA.stride = int(stride);
  config.output.u.RGBA.size = stride * size.height;
  config.options.use_threads = 0;
  if (scale) {
    config.options.use_scaling = 1;
    config.options.scaled_width = int(size.width);
    config.options.scaled_height = int(size.height);
  }
  const VP8StatusCode status = WebPDecode(data, len, &config);
  WebPFreeDecBuffer(&config.output);
  return status == VP8_STATUS_OK;
}

// Lossless decoding keeps a 32-bit copy of the whole picture of its own.
std::uint64_t inner_size(const WebPBitstreamFeatures& f) {
  return f.format == 2 ? std::uint64_t(f.width) * std::uint64_t(f.height) * 4 : 0;
}

// The first frame of an animation, as a player shows it: laid on a
// transparent canvas at its offset (the first frame has nothing to blend with).
bool decode_animation(WebPDemuxer* demux, PictureBuilder& out, Budget& budget) {
  const std::uint32_t width = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH);
  const std::uint32_t height = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
  const Layout layout{width, height, 4, Sample::u8};
  WebPIterator it;
  if (width == 0 || height == 0 || !WebPDemuxGetFrame(demux, 1, &it)) return false;
  IteratorEnd end{&it};
  WebPBitstreamFeatures f;
  if (WebPGetFeatures(it.fragment.bytes, it.fragment.size, &f) != VP8_STATUS_OK) return false;
  const std::uint32_t fx = std::uint32_t(it.x_offset), fy = std::uint32_t(it.y_offset);
  const std::uint32_t fw = std::uint32_t(it.width), fh = std::uint32_t(it.height);
  if (f.width != it.width || f.height != it.height || fw == 0 || fh == 0 || fx > width || fw > width - fx ||
      fy > height || fh > height - fy)
    return false;
  const std::uint64_t frame_size = std::uint64_t{fw} * fh * 4;
  if (!budget.take(frame_size + inner_size(f) + row_size(layout))) return false;
  if (!out.begin(layout)) return false;
  PixelBuffer frame(frame_size);
  if (!decode_into(it.fragment.bytes, it.fragment.size, true, {fw, fh}, false, frame.data())) return false;
  PixelBuffer row(row_size(layout), 0);
  for (std::uint32_t y = 0; y < height; ++y) {
    const bool inside = y >= fy && y < fy + fh;
    if (inside) std::memcpy(row.data() + std::size_t{fx} * 4, frame.data() + std::size_t{y - fy} * fw * 4, fw * 4);
    out.push_row(row.data());
    if (inside) std::memset(row.data() + std::size_t{fx} * 4, 0, std::size_t{fw} * 4);
  }
  return true;
}

bool decode_still(std::span<const std::uint8_t> bytes, const WebPBitstreamFeatures& f, PictureBuilder& out,
                  Budget& budget) {
  const Size stored{std::uint32_t(f.width), std::uint32_t(f.height)};
  // libwebp shrinks by area averaging while it decodes, which spares the
  // full-size RGB picture. With alpha it weighs colours by their alpha, so
  // those pictures keep our own box filter, which averages every channel apart.
  const Size target = out.target(stored.width, stored.height);
  const bool scale = !f.has_alpha && (target.width < stored.width || target.height < stored.height);
  const Size size = scale ? target : stored;
  const Layout layout{size.width, size.height, std::uint8_t(f.has_alpha ? 4 : 3), Sample::u8};
  const std::uint64_t pixels_size = std::uint64_t{layout.width} * layout.height * layout.channels;
  if (!budget.take(pixels_size + inner_size(f))) return false;
  if (!out.begin(layout, stored)) return false;
  // Kept at the decoded size, the picture is decoded straight into the builder.
  if (std::uint8_t* whole = out.whole_rows()) {
    if (!decode_into(bytes.data(), bytes.size(), f.has_alpha, size, scale, whole)) return false;
    out.wrote_whole_rows();
    return true;
  }
  PixelBuffer pixels(pixels_size);
  if (!decode_into(bytes.data(), bytes.size(), f.has_alpha, size, scale, pixels.data())) return false;
  for (std::uint32_t y = 0; y < layout.height; ++y) out.push_row(pixels.data() + std::size_t{y} * row_size(layout));
  return true;
}

}  // namespace

bool decode_webp(std::span<const std::uint8_t> bytes, PictureBuilder& out, Budget& budget) {
  try {
    WebPBitstreamFeatures f;
    if (WebPGetFeatures(bytes.data(), bytes.size(), &f) != VP8_STATUS_OK || f.width <= 0 || f.height <= 0)
      return false;
    const WebPData data{bytes.data(), bytes.size()};
    DemuxCloser demux{WebPDemux(&data)};
    if (!demux.d) return false;
    if (WebPDemuxGetI(demux.d, WEBP_FF_FORMAT_FLAGS) & EXIF_FLAG) {
      WebPChunkIterator chunk;
      if (WebPDemuxGetChunk(demux.d, "EXIF", 1, &chunk)) {
        out.set_orientation(exif_orientation({chunk.chunk.bytes, chunk.chunk.size}));
        WebPDemuxReleaseChunkIterator(&chunk);
      }
    }
    if (f.has_animation) return decode_animation(demux.d, out, budget);
    return decode_still(bytes, f, out, budget);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace bw::picture
