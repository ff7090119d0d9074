// Thumbnails and previews of hidden pictures, as the page receives them:
// image data URLs, or nothing for a file that has no picture. The URLs show
// the hidden pictures and live in wiping storage wherever they go.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "vault/error.h"
#include "vault/records.h"

namespace bw {

inline constexpr std::uint64_t kThumbMaxSize = 83886080;     // largest hidden file with a thumbnail
inline constexpr std::uint32_t kThumbSide = 320;
inline constexpr std::uint8_t kThumbQuality = 82;
inline constexpr std::uint64_t kPreviewMaxSize = 167772160;  // largest hidden file with a preview
inline constexpr std::uint32_t kPreviewSide = 2400;
inline constexpr std::uint8_t kPreviewQuality = 90;

// The entry's thumbnail: from thumb_cache, else from its thumbnail file, else
// made from the hidden file (and then written as the thumbnail file). The
// answer, picture or none, is kept in thumb_cache; errors are not.
// Null: the file has no picture. Errors: locked, not_found, corrupt,
// index_corrupt, blob_missing, blob_corrupt, io.
Result<std::optional<SecretString>> thumbnail_url(Vault& vault, std::string_view id);

// A large picture of the entry, made afresh each time; nothing is kept or written.
Result<std::optional<SecretString>> preview_url(Vault& vault, std::string_view id);

}  // namespace bw
