// The engine's one AES-256-GCM and its SHA-256, both over OpenSSL.
#pragma once

#include <openssl/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "base/secret.h"

namespace bw {

using Digest = std::array<std::uint8_t, 32>;
inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;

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

// AES-256-GCM under one key, in one direction, for any number of messages:
// the key schedule is made once and each message only sets its nonce. A
// message is sealed as its ciphertext followed by the 16-byte tag.
class Gcm {
 public:
  enum class Direction { seal, open };
  Gcm(const Key32& key, Direction direction);

  // A whole message. seal writes plain.size() + 16 bytes to `out`; open
  // writes sealed.size() - 16 and refuses a message shorter than the tag or
  // one that fails authentication. Both return false when the cipher refuses.
  bool seal(std::span<const std::uint8_t, kGcmNonceSize> nonce, std::string_view aad,
            std::span<const std::uint8_t> plain, std::uint8_t* out);
  bool open(std::span<const std::uint8_t, kGcmNonceSize> nonce, std::string_view aad,
            std::span<const std::uint8_t> sealed, std::uint8_t* out);

  // The same message in parts, for a caller that works on each part while it
  // is still in the processor's cache: begin, update any number of times,
  // then end. Nothing that open's update gives may be used before end_open
  // has returned true.
  bool begin(std::span<const std::uint8_t, kGcmNonceSize> nonce, std::string_view aad);
  bool update(const std::uint8_t* in, std::size_t n, std::uint8_t* out);
  bool end_seal(std::uint8_t tag[kGcmTagSize]);
  bool end_open(const std::uint8_t tag[kGcmTagSize]);

 private:
  struct Free {
    void operator()(EVP_CIPHER_CTX* c) const;
  };
  std::unique_ptr<EVP_CIPHER_CTX, Free> ctx_;
  Direction direction_;
  bool ok_ = false;
};

// One message under a key used once.
bool gcm_seal(const Key32& key, std::span<const std::uint8_t, kGcmNonceSize> nonce, std::string_view aad,
              std::span<const std::uint8_t> plain, std::uint8_t* out /* plain.size() + 16 */);
bool gcm_open(const Key32& key, std::span<const std::uint8_t, kGcmNonceSize> nonce, std::string_view aad,
              std::span<const std::uint8_t> sealed, std::uint8_t* out /* sealed.size() - 16 */);

}  // namespace bw
