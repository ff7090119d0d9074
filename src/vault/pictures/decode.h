// The decoders behind make_jpeg. Each reads one picture (the first frame or
// page) from bytes in memory, records its orientation in the builder and feeds
// it its rows in stored order. False: damaged, unsupported or over the allowance.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "vault/pictures/pixels.h"

namespace bw::picture {

enum class Format : std::uint8_t { png, jpeg, gif, webp, tiff, bmp };

// From the first bytes alone (at most 16 are looked at).
std::optional<Format> detect_format(std::span<const std::uint8_t> bytes);

bool decode_jpeg(std::span<const std::uint8_t> bytes, PictureBuilder& out, Budget& budget);
bool decode_png(std::span<const std::uint8_t> bytes, PictureBuilder& out, Budget& budget);
bool decode_gif(std::span<const std::uint8_t> bytes, PictureBuilder& out, Budget& budget);
bool decode_webp(std::span<const std::uint8_t> bytes, PictureBuilder& out, Budget& budget);
bool decode_tiff(std::span<const std::uint8_t> bytes, PictureBuilder& out, Budget& budget);
bool decode_bmp(std::span<const std::uint8_t> bytes, PictureBuilder& out, Budget& budget);

// The orientation tag of an EXIF block ("Exif\0\0" and a TIFF structure, or
// the TIFF structure alone); 1 when absent or unreadable.
int exif_orientation(std::span<const std::uint8_t> exif);

}  // namespace bw::picture
