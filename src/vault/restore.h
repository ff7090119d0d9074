// Bringing a hidden file's contents back out: restored to a place the user
// chose (which takes it out of the vault), or copied out for opening.
#pragma once

#include <filesystem>
#include <string_view>

#include "vault/error.h"
#include "vault/records.h"

namespace bw {

// The body of `restore_file`: writes the entry's contents beside `dest` under
// a hidden temporary name, puts them in place with one rename, then takes the
// entry out of the vault (blob and thumbnail file deleted). When the index
// cannot be saved after the rename, the file stays in the vault as well and
// this still succeeds. A destination inside vault_dir or temp_dir is refused.
// REQUIRES: state lock held.
Status restore_entry(Vault& vault, std::string_view id, std::string_view dest);

// Decrypts the entry into a fresh directory under temp_dir (private to this
// user) and gives the copy's path, for `open_file` to hand to the launcher.
// The copy lives until temp_dir is deleted.
// REQUIRES: state lock held.
Result<std::filesystem::path> extract_to_temp(Vault& vault, std::string_view id);

}  // namespace bw
