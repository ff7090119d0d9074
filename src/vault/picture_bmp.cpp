// BMP through stb_image, compiled here with only its BMP reader and with its
// allocations counted against the decoding allowance.
#include <cstdlib>
#include <cstring>

#include "vault/picture_decode.h"

namespace {

// While this is null, stb_alloc refuses every block; decode_bmp sets it only around the load call
// on this thread.
thread_local bw::picture::Budget* stb_budget = nullptr;

// A size header before each block lets realloc and free give the bytes back.
void* stb_alloc(std::size_t n) {
  if (!stb_budget || !stb_budget->take(n)) return nullptr;
  // The header is as large as max_align_t, so the pointer handed back keeps malloc's alignment;
  // its first size_t holds n for stb_grow.
  auto* p = static_cast<std::size_t*>(std::malloc(n + sizeof(std::max_align_t)));
  if (!p) return nullptr;
  *p = n;
  return reinterpret_cast<std::uint8_t*>(p) + sizeof(std::max_align_t);
}
void stb_release(void* q) {
  if (!q) return;
  std::free(static_cast<std::uint8_t*>(q) - sizeof(std::max_align_t));
}
// Growing takes a fresh block of the full new size n from the budget, copies min(old, n) bytes and
// frees the old block.
[[maybe_unused]] void* stb_grow(void* q, std::size_t n) {
  if (!q) return stb_alloc(n);
  const std::size_t old = *reinterpret_cast<std::size_t*>(static_cast<std::uint8_t*>(q) - sizeof(std::max_align_t));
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
// stb's own size cap is lifted here; the budget charged by stb_alloc bounds allocations instead.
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

bool decode_bmp(std::span<const std::uint8_t> bytes, PictureBuilder& out, Budget& budget) {
  // stb takes the length as an int.
  if (bytes.size() > 0x7fffffff) return false;
  const int len = static_cast<int>(bytes.size());
  int w = 0, h = 0, comp = 0;
  if (!stbi_info_from_memory(bytes.data(), len, &w, &h, &comp) || w <= 0 || h <= 0) return false;
  // Only a file reporting 4 components keeps alpha; everything else is asked of stb as RGB, and
  // passing layout.channels to the load makes stb convert to that count.
  const Layout layout{std::uint32_t(w), std::uint32_t(h), std::uint8_t(comp == 4 ? 4 : 3), Sample::u8};
  if (!out.begin(layout)) return false;
  // The pointer is cleared right after the load, so it never outlives the budget passed in.
  stb_budget = &budget;
  stbi_uc* pixels = stbi_load_from_memory(bytes.data(), len, &w, &h, &comp, layout.channels);
  stb_budget = nullptr;
  if (!pixels) return false;
  if (std::uint32_t(w) == layout.width && std::uint32_t(h) == layout.height) {
    for (std::uint32_t y = 0; y < layout.height; ++y) out.push_row(pixels + std::size_t{y} * row_size(layout));
  }
  // Frees through STBI_FREE, that is stb_release.
  stbi_image_free(pixels);
  return true;
}

}  // namespace bw::picture
