// Segment nonces and the paths of stream files.
#include "vault/stream_layout.h"

#include <algorithm>
#include <string>

#include "vault/vault_dir.h"

namespace bw {

// Bytes 0–6 take the prefix, 7–10 the counter high byte first, and 11 the last-flag. Segment 258
// of a longer stream gets 00 00 01 02 then 0, so the same segment sealed as last would use a
// different nonce.
SegmentNonce segment_nonce(std::span<const std::uint8_t, kNoncePrefixSize> prefix, std::uint32_t i, bool last) {
  SegmentNonce nonce{};
  std::copy(prefix.begin(), prefix.end(), nonce.begin());
  nonce[7] = static_cast<std::uint8_t>(i >> 24);
  nonce[8] = static_cast<std::uint8_t>(i >> 16);
  nonce[9] = static_cast<std::uint8_t>(i >> 8);
  nonce[10] = static_cast<std::uint8_t>(i);
  nonce[11] = last ? 1 : 0;
  return nonce;
}

// For id "abc" this gives vault_dir/files/abc.bw; the id is used as it stands.
std::filesystem::path blob_path(const std::filesystem::path& vault_dir, std::string_view id) {
  std::string name(id);
  name += ".bw";
  return vault_dir / kFilesDir / name;
}

// Thumbnails sit beside their blob in the same folder, e.g. files/abc.thumb.
std::filesystem::path thumb_path(const std::filesystem::path& vault_dir, std::string_view id) {
  std::string name(id);
  name += kThumbSuffix;
  return vault_dir / kFilesDir / name;
}

}  // namespace bw
