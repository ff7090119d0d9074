// The names of the files and folders inside a vault's directory.
#pragma once

#include <string_view>

namespace bw {

inline constexpr std::string_view kHeaderFile = "vault.json";
inline constexpr std::string_view kIndexFile = "index.bw";
inline constexpr std::string_view kFilesDir = "files";
// Locked by the one running copy that uses the vault; its contents are never read.
inline constexpr std::string_view kClaimFile = "claim.lock";

}  // namespace bw
