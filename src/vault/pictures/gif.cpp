// GIF decoder: the first frame through giflib, laid on its transparent canvas.
// giflib reads the blocks; the image's LZW data goes through our own decoder,
// whose code table, like the indices, is wiping storage counted against the
// allowance (giflib's own tables are freed as they are).
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include <gif_lib.h>

#include "vault/pictures/decode.h"
#include "vault/pictures/gif_lzw.h"

namespace bw::picture {

namespace {

struct Reader {
  std::span<const std::uint8_t> bytes;
  std::size_t pos = 0;
};

int read_bytes(GifFileType* gif, GifByteType* out, int n) {
  auto* r = static_cast<Reader*>(gif->UserData);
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

// The row of the code stream that holds image row y of h: interlaced
// images store every 8th row from 0, every 8th from 4, every 4th from 2, then
// the odd rows.
std::size_t stored_row(std::size_t y, std::size_t h, bool interlaced) {
  if (!interlaced) return y;
  const std::size_t pass1 = (h + 7) / 8, pass2 = (h + 3) / 8, pass3 = (h + 1) / 4;
  if (y % 8 == 0) return y / 8;
  if (y % 8 == 4) return pass1 + y / 8;
  if (y % 4 == 2) return pass1 + pass2 + y / 4;
  return pass1 + pass2 + pass3 + y / 2;
}

// The image's colour indices, in stored order. Damaged or short data: false.
bool read_indices(GifFileType* gif, std::span<std::uint8_t> indices) {
  int code_size = 0;
  GifByteType* block = nullptr;
  if (DGifGetCode(gif, &code_size, &block) == GIF_ERROR) return false;
  LzwDecoder lzw(code_size, indices);
  while (block && !lzw.finished()) {
    if (!lzw.feed({block + 1, block[0]})) return false;
    if (DGifGetCodeNext(gif, &block) == GIF_ERROR) return false;
  }
  return lzw.filled();
}

// The first image of the file on its logical screen, which is transparent
// wherever the image does not cover it. The image is read whole (its lines
// may come interlaced) as colour indices; the screen goes out row by row.
bool decode_first_image(GifFileType* gif, PictureBuilder& out, Budget& budget) {
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return false;
    if (type == TERMINATE_RECORD_TYPE) return false;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return false;
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
        GraphicsControlBlock gcb;
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      while (ext) {
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return false;
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;

    if (DGifGetImageDesc(gif) == GIF_ERROR) return false;
    const GifImageDesc& d = gif->Image;
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    if (!map || d.Width <= 0 || d.Height <= 0 || d.Left < 0 || d.Top < 0) return false;
    const std::size_t left = std::size_t(d.Left), top = std::size_t(d.Top);
    const std::size_t iw = std::size_t(d.Width), ih = std::size_t(d.Height);
    const Layout layout{std::max<std::uint32_t>(gif->SWidth, std::uint32_t(left + iw)),
                        std::max<std::uint32_t>(gif->SHeight, std::uint32_t(top + ih)), 4, Sample::u8};
    if (!out.begin(layout) ||
        !budget.take(std::uint64_t{iw} * ih + row_size(layout) + LzwDecoder::table_bytes()))
      return false;

    PixelBuffer indices(iw * ih);
    if (!read_indices(gif, indices)) return false;
    PixelBuffer row(row_size(layout), 0);
    for (std::size_t y = 0; y < layout.height; ++y) {
      if (y >= top && y < top + ih) {
        const std::uint8_t* line = indices.data() + stored_row(y - top, ih, d.Interlace) * iw;
        std::uint8_t* o = row.data() + left * 4;
        for (std::size_t x = 0; x < iw; ++x, o += 4) {
          const int i = line[x];
          if (i == transparent || i >= map->ColorCount) {
            o[0] = o[1] = o[2] = o[3] = 0;
          } else {
            o[0] = map->Colors[i].Red, o[1] = map->Colors[i].Green, o[2] = map->Colors[i].Blue, o[3] = 255;
          }
        }
        out.push_row(row.data());
        if (y + 1 == top + ih) std::fill(row.begin(), row.end(), 0);
      } else {
        out.push_row(row.data());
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
    return decode_first_image(closer.gif, out, budget);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace bw::picture
