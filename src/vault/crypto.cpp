#include "vault/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>

namespace bw {

namespace {

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) { ok_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) == 1; }

void Sha256::Free::operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }

void Sha256::update(std::span<const std::uint8_t> bytes) {
  if (ok_ && !bytes.empty()) ok_ = EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()) == 1;
}

std::optional<Digest> Sha256::finish() {
  Digest d{};
  unsigned n = 0;
  if (!ok_ || EVP_DigestFinal_ex(ctx_.get(), d.data(), &n) != 1 || n != d.size()) return std::nullopt;
  ok_ = false;  // a context gives one digest
  return d;
}

bool digests_equal(const Digest& a, const Digest& b) { return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0; }

bool gcm_seal(const Key32& key, std::span<const std::uint8_t, 12> nonce, std::string_view aad,
              std::span<const std::uint8_t> plain, std::uint8_t* out) {
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1) return false;
  if (!aad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const std::uint8_t*>(aad.data()),
                                        static_cast<int>(aad.size())) != 1)
    return false;
  if (!plain.empty() &&
      EVP_EncryptUpdate(ctx.get(), out, &len, plain.data(), static_cast<int>(plain.size())) != 1)
    return false;
  if (EVP_EncryptFinal_ex(ctx.get(), out + plain.size(), &len) != 1) return false;
  return EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, out + plain.size()) == 1;
}

bool gcm_open(const Key32& key, std::span<const std::uint8_t, 12> nonce, std::string_view aad,
              std::span<const std::uint8_t> sealed, std::uint8_t* out) {
  if (sealed.size() < 16) return false;
  std::size_t n = sealed.size() - 16;
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1) return false;
  if (!aad.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const std::uint8_t*>(aad.data()),
                                        static_cast<int>(aad.size())) != 1)
    return false;
  if (n && EVP_DecryptUpdate(ctx.get(), out, &len, sealed.data(), static_cast<int>(n)) != 1) return false;
  std::uint8_t tag[16];
  std::copy(sealed.begin() + static_cast<std::ptrdiff_t>(n), sealed.end(), tag);
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag) != 1) return false;
  return EVP_DecryptFinal_ex(ctx.get(), out + n, &len) == 1;
}

}  // namespace bw
