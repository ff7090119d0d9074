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
// entry out of the vault (blob and thumbnail file deleted). Once the rename
// is done the restore has succeeded and the file stays at `dest`: when its
// name cannot be forced to the disk or the index without the entry cannot be
// saved, the entry also stays in the vault (in memory as on the disk), and
// its blob stays while an index that names it may come back after a power
// loss. A destination inside vault_dir or temp_dir is refused.
// REQUIRES: state lock held.
Status restore_entry(Vault& vault, std::string_view id, std::string_view dest);

// Decrypts the entry into a fresh directory under temp_dir (private to this
// user) and gives the copy's path, for `open_file` to hand to the launcher.
// The copy lives until temp_dir is deleted.
// REQUIRES: state lock held.
Result<std::filesystem::path> extract_to_temp(Vault& vault, std::string_view id);

}  // namespace bw
