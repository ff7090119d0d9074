// The vault's records: what copies them, finds entries in them and wipes them.
#include "vault/records.h"

namespace bw {

FileItem file_item_of(const Entry& e) {
  return FileItem{e.id, e.name, e.size, e.added, e.modified, e.folder};
}

FolderItem folder_item_of(const Folder& f) { return FolderItem{f.id, f.name, f.parent, f.created}; }

std::optional<std::size_t> entry_position(const std::vector<Entry>& entries, std::string_view id) {
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (entries[i].id == id) return i;
  return std::nullopt;
}

Index clone_index(const Index& index) {
  Index copy;
  copy.version = index.version;
  copy.folders = index.folders;
  copy.entries.reserve(index.entries.size());
  for (const Entry& e : index.entries) copy.entries.push_back(e);
  return copy;
}

// Master key first; folders are not secret; each entry wipes its key, then its
// name (Entry's member order); the thumbnail cache's data URLs are wiped as
// they go (their ids are not secret).
void UnlockedVault::drop_unlocked_vault() noexcept {
  master_key.wipe();
  current_index.folders.clear();
  current_index.folders.shrink_to_fit();
  current_index.entries.clear();
  current_index.entries.shrink_to_fit();
  thumb_cache.clear();
}

}  // namespace bw
