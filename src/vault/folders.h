// The virtual folder tree inside the index: its rules, the listing and the
// four changes the page makes to it. Every change is saved with commit_index:
// one that fails is taken back, in memory and on the disk.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vault/error.h"
#include "vault/records.h"

namespace bw {

inline constexpr std::size_t kMaxFolderNameLength = 120;  // Unicode scalar values
inline constexpr std::size_t kMaxAncestorSteps = 10000;

// Trimmed of Unicode White_Space at both ends; Error::name_empty or
// Error::name_long when what is left is empty or longer than 120 characters.
Result<std::string> validate_folder_name(std::string_view name);

// A folder's name in the form siblings are compared in: the full Unicode
// lower-case mapping, context forms included, no normalisation.
std::string folder_name_key(std::string_view name);

// True when a folder under `parent`, other than `excluded`, has `name` after
// lower-casing.
bool folder_name_taken(const std::vector<Folder>& folders, std::string_view name,
                       const std::optional<std::string>& parent,
                       std::optional<std::string_view> excluded = std::nullopt);

// The cycle test of a move into `target`: true when one of `moved` is the
// target or above it, or when the walk up from the target takes 10,000 steps
// (a chain that deep, or one that loops).
bool moves_into_self(const std::vector<Folder>& folders, std::string_view target,
                     const std::vector<std::string>& moved);

// `list_files`: every folder in stored order, every file newest first.
// REQUIRES: state lock held.
Result<Listing> listing_of(Vault& vault);
// `list_files` as its answer's JSON, written without the Listing in between.
// REQUIRES: state lock held.
Result<SecretString> listing_json(Vault& vault);
// `create_folder`.
// REQUIRES: state lock held.
Result<FolderItem> add_folder(Vault& vault, std::string_view name, const std::optional<std::string>& parent);
// `rename_folder`.
// REQUIRES: state lock held.
Status set_folder_name(Vault& vault, std::string_view id, std::string_view name);
// `delete_folder`: only an empty folder.
// REQUIRES: state lock held.
Status remove_folder(Vault& vault, std::string_view id);
// `move_items`: files and folders into `target` (none: the top level).
// REQUIRES: state lock held.
Status move_to_folder(Vault& vault, const std::vector<std::string>& files, const std::vector<std::string>& folders,
                      const std::optional<std::string>& target);

}  // namespace bw
