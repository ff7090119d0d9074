#include "vault/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <memory>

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

namespace {

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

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

int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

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

std::string encode_b64(std::span<const std::uint8_t> bytes) {
  std::string out;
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

Result<SecretBytes> decode_b64(std::string_view text) {
  if (text.size() % 4 != 0) return Error::corrupt;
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
        if (!last || j < 2) return Error::corrupt;
        v[j] = 0;
        ++pad;
      } else {
        if (pad) return Error::corrupt;  // data after padding
        v[j] = b64_value(c);
        if (v[j] < 0) return Error::corrupt;
      }
    }
    unsigned n = (unsigned(v[0]) << 18) | (unsigned(v[1]) << 12) | (unsigned(v[2]) << 6) | unsigned(v[3]);
    if (pad == 2 && (v[1] & 0x0F)) return Error::corrupt;  // unused bits must be zero
    if (pad == 1 && (v[2] & 0x03)) return Error::corrupt;
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(n));
  }
  return out;
}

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
