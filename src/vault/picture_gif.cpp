/*
 * Decodes the first image of a GIF with giflib, reading from memory. Reader hands giflib the bytes
 * through read_bytes, and GifCloser closes the handle on every return. draw_first_image paints
 * that image onto an RGBA canvas charged to the budget, then decode_gif begins the builder and
 * pushes each canvas row. A std::bad_alloc anywhere becomes false.
 */
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include <gif_lib.h>

#include "vault/picture_decode.h"

namespace bw::picture {

namespace {

struct Reader {
  std::span<const std::uint8_t> bytes;
  std::size_t pos = 0;
};

int read_bytes(GifFileType* gif, GifByteType* out, int n) {
  auto* r = static_cast<Reader*>(gif->UserData);
  // At most the remaining bytes are copied, and a negative request copies none, so giflib sees a
  // short count at the end of the data.
  const std::size_t k = std::min<std::size_t>(n < 0 ? 0 : std::size_t(n), r->bytes.size() - r->pos);
  std::memcpy(out, r->bytes.data() + r->pos, k);
  r->pos += k;
  return int(k);
}

struct GifCloser {
  GifFileType* gif;
  ~GifCloser() {
    int err = 0;
    if (gif) DGifCloseFile(gif, &err);
  }
};

// Draws the first image of the file on its logical screen, which is
// transparent wherever the image does not cover it.
bool draw_first_image(GifFileType* gif, std::vector<std::uint8_t>& canvas, Layout& layout, Budget& budget) {
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return false;
    if (type == TERMINATE_RECORD_TYPE) return false;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return false;
      // ext[0] is the block's length; a graphics control block needs 4 bytes, and the last one
      // before the image sets its transparent index.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
        GraphicsControlBlock gcb;
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      // The remaining sub-blocks must be read to reach the next record.
      while (ext) {
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return false;
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;

    if (DGifGetImageDesc(gif) == GIF_ERROR) return false;
    const GifImageDesc& d = gif->Image;
    // The image's own colour map wins over the screen's global one.
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    if (!map || d.Width <= 0 || d.Height <= 0 || d.Left < 0 || d.Top < 0) return false;
    // The canvas grows to fit an image that reaches past the logical screen: a 10-wide screen with
    // an image at Left 8, Width 5 gives 13.
    const std::uint32_t width = std::max<std::uint32_t>(gif->SWidth, std::uint32_t(d.Left) + d.Width);
    const std::uint32_t height = std::max<std::uint32_t>(gif->SHeight, std::uint32_t(d.Top) + d.Height);
    layout = {width, height, 4, Sample::u8};
    // The canvas is charged before it is allocated.
    if (!budget.take(std::uint64_t{width} * height * 4)) return false;
    canvas.assign(std::size_t{width} * height * 4, 0);
    std::vector<GifPixelType> line(d.Width);
    // Interlaced lines arrive in four passes, rows 0, 8, 16…, then 4, 12…, then 2, 6…, then 1, 3…,
    // and are placed at their true rows.
    static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    const int passes = d.Interlace ? 4 : 1;
    for (int p = 0; p < passes; ++p) {
      const int start = d.Interlace ? kStart[p] : 0, step = d.Interlace ? kStep[p] : 1;
      for (int y = start; y < d.Height; y += step) {
        if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR) return false;
        std::uint8_t* row = canvas.data() + ((std::size_t(d.Top) + y) * width + d.Left) * 4;
        for (int x = 0; x < d.Width; ++x) {
          const int i = line[x];
          // Transparent indices and indices past the map leave the pixel at zero, transparent
          // black.
          if (i == transparent || i >= map->ColorCount) continue;
          row[x * 4 + 0] = map->Colors[i].Red;
          row[x * 4 + 1] = map->Colors[i].Green;
          row[x * 4 + 2] = map->Colors[i].Blue;
          row[x * 4 + 3] = 255;
        }
      }
    }
    return true;
  }
}

}  // namespace

bool decode_gif(std::span<const std::uint8_t> bytes, PictureBuilder& out, Budget& budget) {
  try {
    Reader reader{bytes, 0};
    int err = 0;
    GifCloser closer{DGifOpen(&reader, read_bytes, &err)};
    if (!closer.gif) return false;
    std::vector<std::uint8_t> canvas;
    Layout layout;
    if (!draw_first_image(closer.gif, canvas, layout, budget)) return false;
    // The builder is begun only after the whole image has been read, so a damaged image leaves it
    // untouched.
    if (!out.begin(layout)) return false;
    for (std::uint32_t y = 0; y < layout.height; ++y) out.push_row(canvas.data() + std::size_t{y} * row_size(layout));
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace bw::picture
