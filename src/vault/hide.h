// Taking a file from the disk into the vault: the checks on a candidate path
// and the hiding itself (encrypt, verify, record, and only then delete).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vault/error.h"
#include "vault/records.h"

namespace bw {

// The last component of a path as given: a plain name in valid UTF-8, else
// Error::bad_name.
Result<std::string> file_name_of(std::string_view path);

// True when `path` lies in vault_dir or temp_dir: by its components as given,
// or once its directory is resolved (links, "..", a relative path).
// REQUIRES: state lock held.
bool inside_vault_dirs(const Vault& vault, std::string_view path);

// The body of `inspect_path`: the vault must be unlocked and `path` a regular
// file (links followed) outside vault_dir and temp_dir.
// REQUIRES: state lock held.
Result<PathInfo> inspect_candidate(Vault& vault, std::string_view path);

// The body of `hide_file`: hides the file at `path` into `folder` (none: the
// top level) and deletes the original once the vault on disk lists it. Every
// failure leaves the original and the vault as they were.
// REQUIRES: state lock held.
Result<FileItem> protect_file(Vault& vault, std::string_view path, const std::optional<std::string>& folder);

}  // namespace bw
