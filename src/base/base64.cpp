// Standard Base64: the encoder into plain or secret text, and the strict decoder.
#include "base/base64.h"

namespace bw {

namespace {

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs each three bytes into a 24-bit value and emits four 6-bit indices; a tail of one or two
// bytes is zero-filled and padded with '=', e.g. the single byte 0xFF gives "/w==".
template <class Out>
void encode_into(Out& out, std::span<const std::uint8_t> in) {
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    unsigned v = (unsigned{in[i]} << 16) | (unsigned{in[i + 1]} << 8) | in[i + 2];
    out.push_back(kB64[v >> 18]);
    out.push_back(kB64[(v >> 12) & 63]);
    out.push_back(kB64[(v >> 6) & 63]);
    out.push_back(kB64[v & 63]);
  }
  std::size_t rest = in.size() - i;
  if (rest == 1) {
    unsigned v = unsigned{in[i]} << 16;
    out.push_back(kB64[v >> 18]);
    out.push_back(kB64[(v >> 12) & 63]);
    out.push_back('=');
    out.push_back('=');
  } else if (rest == 2) {
    unsigned v = (unsigned{in[i]} << 16) | (unsigned{in[i + 1]} << 8);
    out.push_back(kB64[v >> 18]);
    out.push_back(kB64[(v >> 12) & 63]);
    out.push_back(kB64[(v >> 6) & 63]);
    out.push_back('=');
  }
}

// Inverse of kB64; -1 marks any character outside the alphabet, which decode_b64 rejects.
int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string encode_b64(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Four characters per started group of three bytes (4 bytes give 8 characters), so encode_into
  // never has to grow the buffer.
  out.reserve((bytes.size() + 2) / 3 * 4);
  encode_into(out, bytes);
  return out;
}

SecretString encode_b64_secret(std::span<const std::uint8_t> bytes) {
  SecretString out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  encode_into(out, bytes);
  return out;
}

std::optional<SecretBytes> decode_b64(std::string_view text) {
  // Padded text always comes in whole groups of four; empty text passes and decodes to no bytes.
  if (text.size() % 4 != 0) return std::nullopt;
  SecretBytes out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t g = 0; g < text.size(); g += 4) {
    bool last = g + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      char c = text[g + j];
      if (c == '=') {
        // Padding only at the end of the last group, in the last one or two places.
        if (!last || j < 2) return std::nullopt;
        v[j] = 0;
        ++pad;
      } else {
        if (pad) return std::nullopt;  // data after padding
        v[j] = b64_value(c);
        if (v[j] < 0) return std::nullopt;
      }
    }
    unsigned n = (unsigned(v[0]) << 18) | (unsigned(v[1]) << 12) | (unsigned(v[2]) << 6) | unsigned(v[3]);
    // Two '=' leave 8 data bits, so the low 4 bits of the second character must be zero (one '='
    // leaves 16, so the low 2 bits of the third), giving each byte string exactly one accepted
    // text.
    if (pad == 2 && (v[1] & 0x0F)) return std::nullopt;  // unused bits must be zero
    if (pad == 1 && (v[2] & 0x03)) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    // A group with `pad` '=' signs yields 3 - pad bytes.
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(n));
  }
  return out;
}

}  // namespace bw
