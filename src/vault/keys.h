// Key derivation, key wrapping, file keys and the vault header file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "vault/error.h"
#include "vault/records.h"
#include "base/secret.h"

namespace bw {

// Associated data of the master-key wrap, and of nothing else.
inline constexpr std::string_view kKeyWrapLabel = "burrowlock-key-wrap";
static_assert(kKeyWrapLabel.size() == 19);

inline constexpr std::uint32_t kCreateMCost = 65536;
inline constexpr std::uint32_t kCreateTCost = 3;
inline constexpr std::uint32_t kCreatePCost = 4;

// Argon2id, all lanes on the calling thread.
Result<Key32> derive_key(std::span<const std::uint8_t> vault_key, std::span<const std::uint8_t> salt,
                         std::uint32_t m_cost, std::uint32_t t_cost, std::uint32_t p_cost);

// An entry's `key` text to its 32 bytes.
Result<Key32> decode_file_key(std::string_view key_text);

Result<std::array<std::uint8_t, 48>> wrap_master_key(const Key32& derived, const Key32& master,
                                                      std::span<const std::uint8_t, 12> nonce);
Result<Key32> unwrap_master_key(const Key32& derived, std::span<const std::uint8_t, 12> nonce,
                                std::span<const std::uint8_t> wrapped);

Status write_header(const Header& header, const std::filesystem::path& vault_dir);
Result<Header> parse_vault_header(std::string_view bytes);

}  // namespace bw
