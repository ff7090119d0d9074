// The vault's records: the header, the index with its folders and entries, the
// records the page receives, and the in-memory vault behind the app state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vault/error.h"
#include "base/secret.h"

namespace bw {

struct Header {
  std::uint32_t version = 1;
  std::uint32_t m_cost = 0;
  std::uint32_t t_cost = 0;
  std::uint32_t p_cost = 0;
  std::string salt;         // Base64 of 16 bytes
  std::string nonce;        // Base64 of 12 bytes
  std::string wrapped_key;  // Base64 of 48 bytes
};

struct Folder {
  std::string id;
  std::string name;
  std::optional<std::string> parent;  // absent: top level
  std::uint64_t created = 0;
};

// One hidden file. The member order makes destruction wipe `key`, then `name`.
struct Entry {
  std::string id;
  SecretString name;
  std::uint64_t size = 0;
  SecretString key;  // Base64 of the 32-byte file key
  std::uint64_t added = 0;
  std::uint64_t modified = 0;
  std::optional<std::string> folder;  // absent: top level
};

struct Index {
  std::uint32_t version = 2;
  std::vector<Folder> folders;
  std::vector<Entry> entries;
};

struct FileItem {
  std::string id;
  SecretString name;
  std::uint64_t size = 0;
  std::uint64_t added = 0;
  std::uint64_t modified = 0;
  std::optional<std::string> folder;
};

struct FolderItem {
  std::string id;
  std::string name;
  std::optional<std::string> parent;
  std::uint64_t created = 0;
};

struct Listing {
  std::vector<FolderItem> folders;
  std::vector<FileItem> files;  // newest first
};

struct PathInfo {
  std::string name;
  std::uint64_t size = 0;
};

// The vault in memory while it is unlocked. Released (master key first) only
// through its destructor, which is the one place that wipes it.
struct UnlockedVault {
  Index current_index;
  std::map<std::string, SecretString> thumb_cache;  // id -> data URL, or "" for none
  Key32 master_key;

  UnlockedVault() = default;
  UnlockedVault(Index index, const Key32& key) : current_index(std::move(index)), master_key(key) {}
  UnlockedVault(const UnlockedVault&) = delete;
  UnlockedVault& operator=(const UnlockedVault&) = delete;
  ~UnlockedVault() { drop_unlocked_vault(); }

 private:
  void drop_unlocked_vault() noexcept;
};

struct Vault {
  std::filesystem::path vault_dir;
  std::filesystem::path temp_dir;
  std::optional<UnlockedVault> unlocked_vault;
};

FileItem file_item_of(const Entry& e);
FolderItem folder_item_of(const Folder& f);

// Position of the first entry with this id, in stored order.
std::optional<std::size_t> entry_position(const std::vector<Entry>& entries, std::string_view id);

// A full copy, file keys included (each in wiping storage of its own).
Index clone_index(const Index& index);

}  // namespace bw
