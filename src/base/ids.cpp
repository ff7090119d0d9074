// Random bytes, keys and version-4 UUIDs from OpenSSL's random source.
#include "base/ids.h"

#include <openssl/rand.h>

#include <cstdlib>

namespace bw {

void random_bytes(std::span<std::uint8_t> out) {
  if (out.empty()) return;
  // The system's random source is not expected to fail; carrying on without
  // randomness would be far worse than stopping.
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) std::abort();
}

std::string new_id() {
  std::uint8_t b[16];
  random_bytes(b);
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 9562 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id(32, '0');
  for (int i = 0; i < 16; ++i) {
    id[2 * i] = kHex[b[i] >> 4];
    id[2 * i + 1] = kHex[b[i] & 15];
  }
  return id;
}

Key32 random_key() {
  Key32 k;
  random_bytes(std::span<std::uint8_t>(k.data(), k.size()));
  return k;
}

}  // namespace bw
