// The blob stream's layout on disk: "BWF1", a 7-byte nonce prefix, then
// AES-256-GCM segments of up to 1 MiB of plaintext each; where stream files live.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "vault/crypto.h"

namespace bw {

// The fuzz build may read and write streams of smaller segments (see
// fuzz/CMakeLists.txt); everything else uses the stored size.
#ifdef BW_FUZZ_PIECE_SIZE
inline constexpr std::size_t kPieceSize = BW_FUZZ_PIECE_SIZE;
#else
inline constexpr std::size_t kPieceSize = 1 << 20;                   // plaintext per segment
#endif
inline constexpr std::size_t kSegmentSize = kPieceSize + kGcmTagSize;  // stored segment
inline constexpr std::size_t kStreamMagicSize = 4;
inline constexpr std::size_t kNoncePrefixSize = 7;
inline constexpr std::size_t kStreamHeaderSize = kStreamMagicSize + kNoncePrefixSize;
inline constexpr std::uint8_t kStreamMagic[kStreamMagicSize] = {'B', 'W', 'F', '1'};
// Appended to the entry id as the associated data of thumbnail files.
inline constexpr std::string_view kThumbSuffix = ".thumb";

using SegmentNonce = std::array<std::uint8_t, kGcmNonceSize>;

// Segment i's nonce (STREAM): the file's prefix, i as 32 bits big-endian, and
// 1 for the last segment, else 0.
SegmentNonce segment_nonce(std::span<const std::uint8_t, kNoncePrefixSize> prefix, std::uint32_t i, bool last);

std::filesystem::path blob_path(const std::filesystem::path& vault_dir, std::string_view id);
std::filesystem::path thumb_path(const std::filesystem::path& vault_dir, std::string_view id);

}  // namespace bw
