// Key derivation, key wrapping, file keys and the vault header file.
#include "vault/keys.h"

#include <argon2.h>

#include "base/base64.h"
#include "vault/crypto.h"
#include "vault/durable.h"
#include "vault/records_json.h"
#include "vault/vault_dir.h"

namespace bw {
namespace {

constexpr std::uint32_t kMaxMCost = 1u << 20;  // KiB: 1 GiB
constexpr std::uint32_t kMaxTCost = 64;
constexpr std::uint32_t kMaxPCost = 64;

}  // namespace

Result<Key32> derive_key(std::span<const std::uint8_t> vault_key, std::span<const std::uint8_t> salt,
                         std::uint32_t m_cost, std::uint32_t t_cost, std::uint32_t p_cost) {
  // What a vault.json may demand is capped before any memory is taken.
  if (m_cost > kMaxMCost || t_cost > kMaxTCost || p_cost > kMaxPCost) return Error::corrupt;
  // Argon2id's own parameter rules.
  if (p_cost == 0 || t_cost == 0 || m_cost < 8 || m_cost < 8ull * p_cost) return Error::corrupt;
  // The lengths are given to libargon2 as 32-bit fields. A salt shorter than 8 bytes is a
  // derivation failure, not a corrupt header.
  if (vault_key.size() > UINT32_MAX || salt.size() < 8 || salt.size() > UINT32_MAX) return Error::derive_fail;

  Key32 out;
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = static_cast<std::uint32_t>(out.size());
  // libargon2 takes non-const pointers but only reads the password and salt.
  ctx.pwd = const_cast<std::uint8_t*>(vault_key.data());
  ctx.pwdlen = static_cast<std::uint32_t>(vault_key.size());
  ctx.salt = const_cast<std::uint8_t*>(salt.data());
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  ctx.t_cost = t_cost;
  ctx.m_cost = m_cost;
  ctx.lanes = p_cost;
  // `lanes` carries p_cost, but all of the work runs on the calling thread.
  ctx.threads = 1;  // every lane on the calling thread
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  const int rc = argon2_ctx(&ctx, Argon2_id);
  // The library's last hash leaves the key in a block of its frames below ours.
  wipe_used_stack();
  // On failure the output buffer is wiped, so no partly written key leaves this function.
  if (rc != ARGON2_OK) {
    out.wipe();
    return Error::derive_fail;
  }
  return out;
}

Result<Key32> decode_file_key(std::string_view key_text) {
  auto decoded = decode_b64(key_text);
  // A text that is not base64 is reported as corrupt, while a wrong length is reported as
  // index_corrupt. Every path wipes the decoded bytes before it returns.
  if (!decoded) return Error::corrupt;
  SecretBytes& bytes = *decoded;
  if (bytes.size() != Key32::kSize) {
    wipe(bytes);
    return Error::index_corrupt;
  }
  Key32 key;
  std::copy(bytes.begin(), bytes.end(), key.data());
  wipe(bytes);
  return key;
}

Result<std::array<std::uint8_t, 48>> wrap_master_key(const Key32& derived, const Key32& master,
                                                      std::span<const std::uint8_t, 12> nonce) {
  // 48 bytes: the 32-byte master key sealed under kKeyWrapLabel, plus the 16 bytes that
  // unwrap_master_key strips off.
  std::array<std::uint8_t, 48> wrapped{};
  if (!gcm_seal(derived, nonce, kKeyWrapLabel, master.span(), wrapped.data())) return Error::create_fail;
  return wrapped;
}

Result<Key32> unwrap_master_key(const Key32& derived, std::span<const std::uint8_t, 12> nonce,
                                std::span<const std::uint8_t> wrapped) {
  // A buffer too short to hold the 16 trailing bytes is treated the same as a failed open.
  if (wrapped.size() < 16) return Error::wrong_key;
  SecretBytes plain(wrapped.size() - 16);
  if (!gcm_open(derived, nonce, kKeyWrapLabel, wrapped, plain.data())) {
    wipe(plain);
    return Error::wrong_key;
  }
  // The open succeeded under the derived key, so a wrong length points to bad stored content, not
  // a wrong key.
  if (plain.size() != Key32::kSize) {
    wipe(plain);
    return Error::corrupt;
  }
  Key32 master;
  std::copy(plain.begin(), plain.end(), master.data());
  wipe(plain);
  return master;
}

Status write_header(const Header& header, const std::filesystem::path& vault_dir) {
  std::string json = serialize_header_pretty(header);
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size());
  // The header is replaced by atomic_write, and any failure is turned into its sentence by
  // io_error_text.
  if (auto written = atomic_write(vault_dir / kHeaderFile, bytes); !written.done()) return io_error_text(written.error);
  return {};
}

Result<Header> parse_vault_header(std::string_view bytes) {
  auto h = deserialize_header(bytes);
  // The reader gives no detail on failure; every reading error becomes Error::corrupt.
  if (!h) return Error::corrupt;
  return std::move(*h);
}

}  // namespace bw
