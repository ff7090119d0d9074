// Pictures of hidden image files: which names qualify, and the one pipeline
// that turns a picture file's bytes into a small upright JPEG for the page.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/secret.h"

namespace bw {

// Memory that decoding one picture may take, checked before any pixel buffer exists.
inline constexpr std::uint64_t kDecodeAllowance = 536870912;

// True for names whose extension is one of the picture formats we decode.
bool is_previewable_image(std::string_view name);

// Decodes, turns upright, fits into side × side (never enlarging), flattens
// onto grey and encodes as a baseline JPEG of the given quality (1 to 100).
// Any failure, whatever the input, gives nothing.
std::optional<SecretBytes> make_jpeg(std::span<const std::uint8_t> bytes, std::uint32_t side,
                                     std::uint8_t quality) noexcept;

// "data:image/jpeg;base64," and the Base64 of the bytes, which are wiped. The
// text shows the picture, so it is kept in wiping storage too.
SecretString jpeg_data_url(SecretBytes jpeg);

}  // namespace bw
