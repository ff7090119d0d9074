// The JPEG writer that make_jpeg ends with.
#pragma once

#include <cstdint>
#include <optional>

#include "base/secret.h"

namespace bw::picture {

// Baseline JPEG, JFIF header, 4:4:4, standard tables at the quality, standard
// Huffman tables, nothing else. Refuses sides of 0 or above 65,535.
std::optional<SecretBytes> encode_jpeg(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height,
                                       int quality) noexcept;

}  // namespace bw::picture
