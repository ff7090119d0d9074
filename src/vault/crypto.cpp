// AES-256-GCM and SHA-256 over OpenSSL's EVP interface.
#include "vault/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace bw {

// ok_ is true only when the context was allocated and SHA-256 set up on it. Otherwise every update
// is skipped and finish gives none.
Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) { ok_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) == 1; }

void Sha256::Free::operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }

void Sha256::update(std::span<const std::uint8_t> bytes) {
  // Empty pieces are skipped. Once ok_ turns false it never turns true again, so the failure
  // reaches finish.
  if (ok_ && !bytes.empty()) ok_ = EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()) == 1;
}

std::optional<Digest> Sha256::finish() {
  Digest d{};
  unsigned n = 0;
  if (!ok_ || EVP_DigestFinal_ex(ctx_.get(), d.data(), &n) != 1 || n != d.size()) return std::nullopt;
  // After this, a second finish returns none and update does nothing.
  ok_ = false;  // a context gives one digest
  return d;
}

bool digests_equal(const Digest& a, const Digest& b) { return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0; }

void Gcm::Free::operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }

// The key is set here with no IV; begin supplies each message's nonce on the same context. If
// allocation or setup fails, ok_ stays false and begin refuses.
Gcm::Gcm(const Key32& key, Direction direction) : ctx_(EVP_CIPHER_CTX_new()), direction_(direction) {
  ok_ = ctx_ && EVP_CipherInit_ex(ctx_.get(), EVP_aes_256_gcm(), nullptr, key.data(), nullptr,
                                  direction == Direction::seal ? 1 : 0) == 1;
}

bool Gcm::begin(std::span<const std::uint8_t, kGcmNonceSize> nonce, std::string_view aad) {
  int len = 0;
  // Null cipher and key keep the existing key schedule and only reset the nonce. OpenSSL's default
  // GCM IV length is 12, matching kGcmNonceSize.
  if (!ok_ || EVP_CipherInit_ex(ctx_.get(), nullptr, nullptr, nullptr, nonce.data(),
                                direction_ == Direction::seal ? 1 : 0) != 1)
    return false;
  // Associated data goes in as an update with a null output. An empty aad needs no call.
  return aad.empty() || EVP_CipherUpdate(ctx_.get(), nullptr, &len, reinterpret_cast<const std::uint8_t*>(aad.data()),
                                         static_cast<int>(aad.size())) == 1;
}

bool Gcm::update(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
  while (n > 0) {  // EVP counts in int
    // The largest multiple of 16 not above INT_MAX, 2147483632. For example, n = 3221225472 runs
    // as 2147483632 then 1073741840.
    const std::size_t step = std::min<std::size_t>(n, INT_MAX & ~std::size_t{15});
    int len = 0;
    if (EVP_CipherUpdate(ctx_.get(), out, &len, in, static_cast<int>(step)) != 1) return false;
    in += step;
    // GCM gives one output byte per input byte, so out advances by the same step as in.
    out += step;
    n -= step;
  }
  return true;
}

bool Gcm::end_seal(std::uint8_t tag[kGcmTagSize]) {
  int len = 0;
  // GCM's final writes no bytes, so the tag buffer serves as scratch before the tag is fetched
  // into it. The direction check refuses this on an open context.
  if (direction_ != Direction::seal || EVP_EncryptFinal_ex(ctx_.get(), tag, &len) != 1) return false;
  return EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagSize, tag) == 1;
}

bool Gcm::end_open(const std::uint8_t tag[kGcmTagSize]) {
  // SET_TAG takes a non-const pointer, so the caller's tag is copied. The copy then serves as
  // DecryptFinal's scratch output.
  std::uint8_t copy[kGcmTagSize];
  std::memcpy(copy, tag, sizeof copy);
  int len = 0;
  if (direction_ != Direction::open || EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagSize, copy) != 1)
    return false;
  // DecryptFinal fails when the computed tag differs from the one set.
  return EVP_DecryptFinal_ex(ctx_.get(), copy, &len) == 1;
}

bool Gcm::seal(std::span<const std::uint8_t, kGcmNonceSize> nonce, std::string_view aad,
               std::span<const std::uint8_t> plain, std::uint8_t* out) {
  // The tag lands right after the ciphertext. The first failing step stops the chain, possibly
  // leaving out partly written.
  return begin(nonce, aad) && update(plain.data(), plain.size(), out) && end_seal(out + plain.size());
}

bool Gcm::open(std::span<const std::uint8_t, kGcmNonceSize> nonce, std::string_view aad,
               std::span<const std::uint8_t> sealed, std::uint8_t* out) {
  if (sealed.size() < kGcmTagSize) return false;
  // For 100 sealed bytes, n is 84: 84 bytes are decrypted and the last 16 are the tag.
  const std::size_t n = sealed.size() - kGcmTagSize;
  return begin(nonce, aad) && update(sealed.data(), n, out) && end_open(sealed.data() + n);
}

bool gcm_seal(const Key32& key, std::span<const std::uint8_t, kGcmNonceSize> nonce, std::string_view aad,
              std::span<const std::uint8_t> plain, std::uint8_t* out) {
  // A fresh context is made per call, paying the key schedule each time.
  return Gcm(key, Gcm::Direction::seal).seal(nonce, aad, plain, out);
}

bool gcm_open(const Key32& key, std::span<const std::uint8_t, kGcmNonceSize> nonce, std::string_view aad,
              std::span<const std::uint8_t> sealed, std::uint8_t* out) {
  return Gcm(key, Gcm::Direction::open).open(nonce, aad, sealed, out);
}

}  // namespace bw
