// The virtual folder tree inside the index: its rules, the listing and its changes.
#include "vault/folders.h"

#include <memory>
#include <unordered_map>
#include <unordered_set>

#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include "base/ids.h"
#include "vault/clock.h"
#include "vault/records_json.h"
#include "vault/vault.h"

namespace bw {

namespace {

// The characters with the Unicode White_Space property.
bool is_white_space(UChar32 c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The first folder with this id, in stored order.
template <class Folders>
auto find_folder(Folders& folders, std::string_view id) -> decltype(&folders.front()) {
  // The return type follows front(), so a mutable vector yields a pointer the caller can edit and
  // a const one a const pointer; with no match the result is null.
  for (auto& f : folders)
    if (f.id == id) return &f;
  return nullptr;
}

}  // namespace

Result<std::string> validate_folder_name(std::string_view name) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(name.data());
  const auto n = static_cast<std::int32_t>(name.size());
  // Scalar values with their byte offsets; ill-formed bytes count as one each.
  std::int32_t first = n, last = 0;  // the trimmed range [first, last)
  // count holds the scalar values from the first non-space on; trailing_space holds how many of
  // them are spaces after the latest non-space, taken off at the end.
  std::size_t count = 0, trailing_space = 0;
  bool leading = true;
  for (std::int32_t i = 0; i < n;) {
    std::int32_t start = i;
    UChar32 c;
    // U8_NEXT steps i over one sequence and gives a negative c for ill-formed bytes, which then
    // count as one non-space character.
    U8_NEXT(p, i, n, c);
    bool space = c >= 0 && is_white_space(c);
    // Leading spaces are neither counted nor kept; when every character is a space, first stays at
    // n.
    if (leading && space) continue;
    if (leading) first = start;
    leading = false;
    ++count;
    if (space) {
      ++trailing_space;
    } else {
      trailing_space = 0;
      // last is the end offset of the latest non-space, so inner spaces stay in the name.
      last = i;
    }
  }
  // Example "  ab  c ": the two leading spaces are skipped, five values are counted up to "c", the
  // final space raises trailing_space to 1 and count to 6, so count is 5, first 2, last 7, and the
  // result is "ab  c".
  count -= trailing_space;
  // Tested before the substring, since an all-space name leaves first at n and last at 0.
  if (count == 0) return Error::name_empty;
  if (count > kMaxFolderNameLength) return Error::name_long;
  return std::string(name.substr(first, last - first));
}

std::string folder_name_key(std::string_view name) {
  UErrorCode status = U_ZERO_ERROR;
  // The root locale: the mapping must not follow the user's language.
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), &ucasemap_close);
  // If no case map can be opened, the name is its own key, so this comparison becomes
  // case-sensitive.
  if (U_FAILURE(status)) return std::string(name);
  // The 16 spare bytes allow for lower-casing that lengthens the UTF-8, as U+0130 does, turning
  // two bytes into three.
  std::string out(name.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    int32_t len = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), name.data(),
                                       static_cast<int32_t>(name.size()), &status);
    // On overflow ICU reports the length it needs; the buffer is resized to exactly that, so the
    // second attempt fits.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(len), '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::string(name);
    out.resize(static_cast<std::size_t>(len));
    return out;
  }
  // Reached only when both attempts overflow; the name is then used unchanged.
  return std::string(name);
}

bool folder_name_taken(const std::vector<Folder>& folders, std::string_view name,
                       const std::optional<std::string>& parent, std::optional<std::string_view> excluded) {
  const std::string wanted = folder_name_key(name);
  for (const Folder& f : folders) {
    // Optional comparison: a top-level name (no parent) clashes only with other top-level folders.
    if (f.parent != parent) continue;
    // Lets a rename keep its own name in a different case without clashing with itself.
    if (excluded && f.id == *excluded) continue;
    // The key is rebuilt for each sibling on every call, so each call opens one case map per
    // folder under parent, plus one for the name.
    if (folder_name_key(f.name) == wanted) return true;
  }
  return false;
}

bool moves_into_self(const std::vector<Folder>& folders, std::string_view target,
                     const std::vector<std::string>& moved) {
  // With no folders moved, files alone can never form a cycle.
  if (moved.empty()) return false;
  // The first folder of each id, as every lookup by id finds it.
  std::unordered_map<std::string_view, const Folder*> by_id;
  by_id.reserve(folders.size());
  // emplace keeps the first entry for a repeated id, matching find_folder.
  for (const Folder& f : folders) by_id.emplace(f.id, &f);
  for (const std::string& f : moved) {
    std::string_view current = target;
    for (std::size_t steps = 0;; ++steps) {
      // Example: moving A into C, where C's parent is B and B's parent is A: the walk visits C,
      // then B, then A, which equals f, so the move is refused. The step cap ends a parent loop
      // that never reaches f.
      if (current == f || steps == kMaxAncestorSteps) return true;
      auto at = by_id.find(current);
      // A missing parent or a top-level folder ends the walk: this moved folder is not above the
      // target.
      if (at == by_id.end() || !at->second->parent) break;
      current = *at->second->parent;
    }
  }
  return false;
}

Result<SecretString> listing_json(Vault& vault) {
  auto uv = require_unlocked(vault);
  if (!uv) return uv.error();
  return serialize_listing_of((*uv)->current_index);
}

Result<Listing> listing_of(Vault& vault) {
  auto uv = require_unlocked(vault);
  if (!uv) return uv.error();
  const Index& index = (*uv)->current_index;
  Listing out;
  out.folders.reserve(index.folders.size());
  for (const Folder& f : index.folders) out.folders.push_back(folder_item_of(f));
  out.files.reserve(index.entries.size());
  // New entries are appended to index.entries, so walking it backwards lists the latest files
  // first.
  for (auto it = index.entries.rbegin(); it != index.entries.rend(); ++it) out.files.push_back(file_item_of(*it));
  return out;
}

Result<FolderItem> add_folder(Vault& vault, std::string_view name, const std::optional<std::string>& parent) {
  // The name is checked before the lock state, so a bad name is reported even for a locked vault.
  auto trimmed = validate_folder_name(name);
  if (!trimmed) return trimmed.error();
  auto uv = require_unlocked(vault);
  if (!uv) return uv.error();
  std::vector<Folder>& folders = (*uv)->current_index.folders;
  // A new folder may only go under a folder that exists now.
  if (parent && !find_folder(folders, *parent)) return Error::target_gone;
  if (folder_name_taken(folders, *trimmed, parent)) return Error::folder_exists;

  Folder folder{new_id(), std::move(*trimmed), parent, now_secs()};
  // The item is taken before the folder is moved into the vector.
  FolderItem item = folder_item_of(folder);
  folders.push_back(std::move(folder));
  HeldAside<Folder> added(folders, folders.size() - 1);
  if (auto saved = commit_index(vault, [&] { added.flip(); }).answer; !saved) return saved.error();
  return item;
}

Status set_folder_name(Vault& vault, std::string_view id, std::string_view name) {
  auto trimmed = validate_folder_name(name);
  if (!trimmed) return trimmed.error();
  auto uv = require_unlocked(vault);
  if (!uv) return uv.error();
  Index& index = (*uv)->current_index;
  Folder* folder = find_folder(index.folders, id);
  if (!folder) return Error::folder_not_found;
  // Passing id excludes the folder itself, so changing only the case of its name is allowed.
  if (folder_name_taken(index.folders, *trimmed, folder->parent, id)) return Error::folder_exists;

  // The folder holds one of the two names, `other` the other one.
  std::string other = std::move(*trimmed);
  // The same swap works both ways: calling flip again puts the previous name back.
  auto flip = [&] { folder->name.swap(other); };
  flip();
  return commit_index(vault, flip).answer;
}

Status remove_folder(Vault& vault, std::string_view id) {
  auto uv = require_unlocked(vault);
  if (!uv) return uv.error();
  Index& index = (*uv)->current_index;
  if (!find_folder(index.folders, id)) return Error::folder_not_found;
  // A folder that any file or folder still refers to is refused, so nothing is ever left pointing
  // at a missing parent.
  for (const Entry& e : index.entries)
    if (e.folder == id) return Error::folder_not_empty;
  for (const Folder& f : index.folders)
    if (f.parent == id) return Error::folder_not_empty;

  std::vector<std::size_t> at;
  // Every position with this id is collected, so duplicate records of the folder go together.
  for (std::size_t i = 0; i < index.folders.size(); ++i)
    if (index.folders[i].id == id) at.push_back(i);
  HeldAside<Folder> removed(index.folders, std::move(at));
  removed.flip();
  return commit_index(vault, [&] { removed.flip(); }).answer;
}

Status move_to_folder(Vault& vault, const std::vector<std::string>& files, const std::vector<std::string>& folders,
                      const std::optional<std::string>& target) {
  auto uv = require_unlocked(vault);
  if (!uv) return uv.error();
  Index& index = (*uv)->current_index;
  // Without a target the items go to the top level, where there is nothing to check.
  if (target) {
    if (!find_folder(index.folders, *target)) return Error::target_gone;
    // Only folders can form a cycle; files are leaves.
    if (moves_into_self(index.folders, *target, folders)) return Error::move_into_self;
  }

  // Each item moved holds one of its two places, `other` the other one.
  struct Place {
    // Points into index.entries or index.folders; it stays valid because neither vector changes
    // size while places is alive.
    std::optional<std::string>* in_index;
    std::optional<std::string> other;
  };
  std::vector<Place> places;
  // Views into the caller's vectors: a repeated id counts once, and ids that match nothing are
  // skipped without error.
  const std::unordered_set<std::string_view> file_ids(files.begin(), files.end());
  const std::unordered_set<std::string_view> folder_ids(folders.begin(), folders.end());
  for (Entry& e : index.entries)
    if (file_ids.contains(e.id)) places.push_back({&e.folder, target});
  for (Folder& f : index.folders)
    if (folder_ids.contains(f.id)) places.push_back({&f.parent, target});
  auto flip = [&] {
    for (Place& p : places) p.in_index->swap(p.other);
  };
  flip();
  return commit_index(vault, flip).answer;
}

}  // namespace bw
