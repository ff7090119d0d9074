// BMP through stb_image, compiled here with only its BMP reader and with its
// allocations counted against the decoding allowance; RLE files and the
// 56-byte header with bit masks, which it does not read, through bmp_reader.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "vault/pictures/bmp.h"
#include "vault/pictures/decode.h"

namespace {

thread_local bw::picture::Budget* stb_budget = nullptr;

// Blocks that know their size, so that realloc can copy and free can wipe.
void* stb_alloc(std::size_t n) {
  if (!stb_budget || !stb_budget->take(n)) return nullptr;
  return bw::picture::secret_malloc(n);
}
void stb_release(void* q) { bw::picture::secret_free(q); }
[[maybe_unused]] void* stb_grow(void* q, std::size_t n) {
  if (!q) return stb_alloc(n);
  const std::size_t old = bw::picture::secret_block_size(q);
  void* p = stb_alloc(n);
  if (!p) return nullptr;
  std::memcpy(p, q, old < n ? old : n);
  stb_release(q);
  return p;
}

}  // namespace

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_NO_FAILURE_STRINGS
#define STBI_MAX_DIMENSIONS 0x7fffffff
#define STBI_MALLOC(n) stb_alloc(n)
#define STBI_REALLOC(p, n) stb_grow(p, n)
#define STBI_FREE(p) stb_release(p)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace bw::picture {

namespace {

std::uint32_t le(std::span<const std::uint8_t> b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + i];
  return v;
}

// The formats read here are all uncompressed, and the reader would make up
// missing rows: a short file must not stand for a large picture.
bool holds_all_rows(std::span<const std::uint8_t> b) {
  if (b.size() < 26) return false;
  const std::uint32_t header = le(b, 14, 4);
  std::uint64_t width = 0, height = 0, bits = 0;
  if (header == 12) {
    width = le(b, 18, 2), height = le(b, 20, 2), bits = le(b, 24, 2);
  } else {
    if (b.size() < 30) return false;
    width = le(b, 18, 4);
    const std::int32_t h = std::int32_t(le(b, 22, 4));
    height = h < 0 ? std::uint64_t(-std::int64_t(h)) : std::uint64_t(h);
    bits = le(b, 28, 2);
  }
  const std::uint64_t stride = (width * bits + 31) / 32 * 4;
  return stride * height <= b.size() - 14 - std::min<std::uint64_t>(header, b.size() - 14);
}

}  // namespace

bool decode_bmp(std::span<const std::uint8_t> bytes, PictureBuilder& out, Budget& budget) {
  bmp::Header header;
  if (bmp::read_header(bytes, header)) {
    if (header.compression == bmp::kRle8 || header.compression == bmp::kRle4)
      return bmp::decode_rle(bytes, header, out, budget);
    if (header.header_size == 56 &&
        (header.compression == bmp::kBitfields || header.compression == bmp::kAlphaBitfields))
      return bmp::decode_masks(bytes, header, out, budget);
  }
  if (bytes.size() > 0x7fffffff) return false;
  const int len = static_cast<int>(bytes.size());
  if (!holds_all_rows(bytes)) return false;
  int w = 0, h = 0, comp = 0;
  // The height is negative for rows stored top to bottom.
  if (!stbi_info_from_memory(bytes.data(), len, &w, &h, &comp) || w <= 0 || h == 0 || h == INT_MIN) return false;
  const Layout layout{std::uint32_t(w), std::uint32_t(h < 0 ? -h : h), std::uint8_t(comp == 4 ? 4 : 3), Sample::u8};
  if (!out.begin(layout)) return false;
  stb_budget = &budget;
  stbi_uc* pixels = stbi_load_from_memory(bytes.data(), len, &w, &h, &comp, layout.channels);
  stb_budget = nullptr;
  if (!pixels) return false;
  if (std::uint32_t(w) == layout.width && std::uint32_t(h) == layout.height) {
    for (std::uint32_t y = 0; y < layout.height; ++y) out.push_row(pixels + std::size_t{y} * row_size(layout));
  }
  stbi_image_free(pixels);
  return true;
}

}  // namespace bw::picture
