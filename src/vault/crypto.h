// Thin wrappers over OpenSSL: AES-256-GCM of one message, SHA-256.
#pragma once

#include <openssl/types.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/secret.h"

namespace bw {

using Digest = std::array<std::uint8_t, 32>;

// SHA-256 over pieces. A failure of any step is kept and turns the digest
// into none: two failed digests must never compare equal.
class Sha256 {
 public:
  Sha256();
  void update(std::span<const std::uint8_t> bytes);
  std::optional<Digest> finish();

 private:
  struct Free {
    void operator()(EVP_MD_CTX* c) const;
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx_;
  bool ok_ = false;
};

// Constant time: digests of secret contents are compared without a timing trace.
bool digests_equal(const Digest& a, const Digest& b);

// AES-256-GCM of one whole message: ciphertext followed by the 16-byte tag.
// Both return false when the cipher refuses or authentication fails.
bool gcm_seal(const Key32& key, std::span<const std::uint8_t, 12> nonce, std::string_view aad,
              std::span<const std::uint8_t> plain, std::uint8_t* out /* plain.size() + 16 */);
bool gcm_open(const Key32& key, std::span<const std::uint8_t, 12> nonce, std::string_view aad,
              std::span<const std::uint8_t> sealed, std::uint8_t* out /* sealed.size() - 16 */);

}  // namespace bw
