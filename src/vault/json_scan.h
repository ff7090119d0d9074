// JSON text eight bytes at a time: which words hold a byte that needs a closer look.
#pragma once

#include <cstdint>
#include <cstring>

namespace bw::json {

// Whether any byte of `w` is below `n` (n <= 0x80), or equal to `c`. Texts are
// scanned a word at a time, since most words hold nothing that needs a closer
// look.
inline constexpr std::uint64_t kOnes = 0x0101010101010101ull;
inline constexpr std::uint64_t kHighs = 0x8080808080808080ull;
constexpr std::uint64_t any_below(std::uint64_t w, unsigned n) { return (w - kOnes * n) & ~w & kHighs; }
constexpr std::uint64_t any_equal(std::uint64_t w, unsigned char c) { return any_below(w ^ (kOnes * c), 1); }
inline std::uint64_t load_word(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Bytes that the compact form escapes.
constexpr bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }
constexpr std::uint64_t word_needs_escape(std::uint64_t w) {
  return any_below(w, 0x20) | any_equal(w, '"') | any_equal(w, '\\');
}

}  // namespace bw::json
