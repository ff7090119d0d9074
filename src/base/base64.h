// Standard Base64 with padding, into plain or secret storage.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/secret.h"

namespace bw {

std::string encode_b64(std::span<const std::uint8_t> bytes);
SecretString encode_b64_secret(std::span<const std::uint8_t> bytes);
// Strict decoding: exact padding, zero unused bits, nothing outside the
// alphabet. None for any other text.
std::optional<SecretBytes> decode_b64(std::string_view text);

}  // namespace bw
