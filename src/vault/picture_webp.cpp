/*
 * Decodes WebP with libwebp. decode_webp reads the bitstream features and demuxes the container,
 * passing any EXIF orientation to the builder. It then takes the animation route or the still
 * route. Both charge the budget before libwebp allocates, run single-threaded, and begin the
 * builder before pushing rows top to bottom. A std::bad_alloc becomes false.
 */
#include <new>
#include <vector>

#include <webp/decode.h>
#include <webp/demux.h>

#include "vault/picture_decode.h"

namespace bw::picture {

namespace {

// Each closer deletes its libwebp object on every return path.
struct DemuxCloser {
  WebPDemuxer* d;
  ~DemuxCloser() { WebPDemuxDelete(d); }
};
struct AnimCloser {
  WebPAnimDecoder* d;
  ~AnimCloser() { WebPAnimDecoderDelete(d); }
};

// The first frame of an animation, composed on the canvas as a player shows it.
bool decode_animation(const WebPData& data, WebPDemuxer* demux, PictureBuilder& out, Budget& budget) {
  // The animation's canvas size comes from the container, not from the features of the first
  // frame.
  const std::uint32_t width = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH);
  const std::uint32_t height = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
  const Layout layout{width, height, 4, Sample::u8};
  // The animation decoder keeps the current and the previous canvas.
  if (width == 0 || height == 0 || !budget.take(std::uint64_t{width} * height * 4 * 2)) return false;
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return false;
  // RGBA output matches the 4-channel layout, so a frame row is width × 4 bytes, as row_size
  // gives.
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  AnimCloser dec{WebPAnimDecoderNew(&data, &options)};
  if (!dec.d) return false;
  std::uint8_t* frame = nullptr;
  int timestamp = 0;
  // Only the first frame is fetched; its buffer belongs to the decoder, which lives until after
  // the rows are pushed.
  if (!WebPAnimDecoderGetNext(dec.d, &frame, &timestamp) || !frame) return false;
  if (!out.begin(layout)) return false;
  for (std::uint32_t y = 0; y < height; ++y) out.push_row(frame + std::size_t{y} * row_size(layout));
  return true;
}

bool decode_still(std::span<const std::uint8_t> bytes, const WebPBitstreamFeatures& f, PictureBuilder& out,
                  Budget& budget) {
  const Layout layout{std::uint32_t(f.width), std::uint32_t(f.height), std::uint8_t(f.has_alpha ? 4 : 3),
                      Sample::u8};
  // A 100×50 picture with alpha needs 20000 bytes; when lossless it needs 20000 more for the inner
  // copy.
  const std::uint64_t size = std::uint64_t{layout.width} * layout.height * layout.channels;
  // Lossless decoding keeps a 32-bit copy of the picture of its own.
  const std::uint64_t inner = f.format == 2 ? std::uint64_t{layout.width} * layout.height * 4 : 0;
  if (!budget.take(size + inner)) return false;
  if (!out.begin(layout)) return false;
  PixelBuffer pixels(size);
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return false;
  config.output.colorspace = f.has_alpha ? MODE_RGBA : MODE_RGB;
  // The decoder writes straight into pixels, row_size bytes per row, so the rows come out packed.
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = pixels.data();
  config.output.u.RGBA.stride = int(row_size(layout));
  config.output.u.RGBA.size = pixels.size();
  config.options.use_threads = 0;
  const VP8StatusCode status = WebPDecode(bytes.data(), bytes.size(), &config);
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) return false;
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
    // EXIF is looked for only when the format flags announce it; chunk number 1 is the first EXIF
    // chunk.
    if (WebPDemuxGetI(demux.d, WEBP_FF_FORMAT_FLAGS) & EXIF_FLAG) {
      WebPChunkIterator chunk;
      if (WebPDemuxGetChunk(demux.d, "EXIF", 1, &chunk)) {
        out.set_orientation(exif_orientation({chunk.chunk.bytes, chunk.chunk.size}));
        WebPDemuxReleaseChunkIterator(&chunk);
      }
    }
    if (f.has_animation) return decode_animation(data, demux.d, out, budget);
    return decode_still(bytes, f, out, budget);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace bw::picture
