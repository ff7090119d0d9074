// thumbnail_url and preview_url: the cache, the thumbnail file and the hidden file.
#include "vault/pictures/thumbnail.h"

#include <filesystem>
#include <system_error>

#include "vault/durable.h"
#include "vault/keys.h"
#include "vault/pictures/picture.h"
#include "vault/stream.h"
#include "vault/vault.h"
#include "vault/vault_dir.h"

namespace bw {

namespace {

namespace fs = std::filesystem;

// A thumbnail file that decrypts is the thumbnail; any failure means "make it again".
std::optional<SecretString> read_thumbnail(const fs::path& path, const Key32& key, std::string_view aad) {
  std::error_code ec;
  (void)fs::status(path, ec);
  if (ec) return std::nullopt;
  SecretBytes jpeg;
  // The sink gathers the decrypted JPEG in wiping memory. A failed decryption can leave part of it
  // there, so it is wiped before the thumbnail is treated as missing.
  if (!decrypt_stream_unhashed(path, Sink{&jpeg, memory_sink_write, memory_sink_finish}, key, aad)) {
    wipe(jpeg);
    return std::nullopt;
  }
  // The JPEG bytes are moved into the data URL.
  return jpeg_data_url(std::move(jpeg));
}

// Best effort: a thumbnail that cannot be kept on disk is simply made again
// after the next unlock.
void write_thumbnail(const fs::path& vault_dir, std::string_view id, std::span<const std::uint8_t> jpeg,
                     const Key32& key, std::string_view aad) {
  // The thumbnail is encrypted under a ".thumbpart" name and only then renamed onto the thumbnail
  // path. That way a half-written file never sits where read_thumbnail looks. When encryption
  // fails, the part file is removed and nothing is kept.
  const fs::path part = vault_dir / kFilesDir / (std::string(id) + ".thumbpart");
  std::error_code ec;
  if (!encrypt_stream(part, jpeg, key, aad)) {
    fs::remove(part, ec);
    return;
  }
  // A failed rename is ignored. The directory is synced only after a successful rename, and the
  // sync result is discarded.
  fs::rename(part, thumb_path(vault_dir, id), ec);
  if (!ec) (void)sync_directory(vault_dir / kFilesDir);
}

Result<std::optional<SecretString>> make_thumbnail(const fs::path& vault_dir, std::string_view id,
                                                  const Key32& key, std::uint64_t size) {
  // The associated data is the id followed by kThumbSuffix. Reading and writing use the same
  // string, so a thumbnail file only decrypts for the entry it was made for.
  std::string aad(id);
  aad += kThumbSuffix;
  if (auto url = read_thumbnail(thumb_path(vault_dir, id), key, aad)) return url;

  // Decryption errors of the hidden file are returned as errors.
  auto contents = decrypt_blob_to_memory(vault_dir, id, key, size);
  if (!contents) return contents.error();
  std::optional<SecretBytes> jpeg = make_jpeg(*contents, kThumbSide, kThumbQuality);
  // The decrypted contents are wiped whether or not make_jpeg produced a JPEG.
  wipe(*contents);
  // A file that yields no JPEG is answered with an empty optional, meaning "no picture", not an
  // error.
  if (!jpeg) return std::optional<SecretString>{};
  // The URL is returned even when the thumbnail file could not be written.
  write_thumbnail(vault_dir, id, *jpeg, key, aad);
  return std::optional<SecretString>{jpeg_data_url(std::move(*jpeg))};
}

}  // namespace

Result<std::optional<SecretString>> thumbnail_url(Vault& vault, std::string_view id) {
  auto unlocked = require_unlocked(vault);
  if (!unlocked) return unlocked.error();
  UnlockedVault& uv = **unlocked;
  // The cache maps an id to its URL. An empty string stands for an entry already found to have no
  // picture.
  if (auto it = uv.thumb_cache.find(std::string(id)); it != uv.thumb_cache.end()) {
    if (it->second.empty()) return std::optional<SecretString>{};
    return std::optional<SecretString>{it->second};
  }
  const auto pos = entry_position(uv.current_index.entries, id);
  if (!pos) return Error::not_found;
  const Entry& entry = uv.current_index.entries[*pos];
  const bool eligible = is_previewable_image(entry.name.view()) && entry.size <= kThumbMaxSize;
  const std::uint64_t size = entry.size;
  // The key is decoded for every entry that gets this far, eligible or not,
  // so a damaged index shows itself here too.
  auto key = decode_file_key(entry.key.view());
  if (!key) return key.error();

  std::optional<SecretString> url;
  if (eligible) {
    auto made = make_thumbnail(vault.vault_dir, id, *key, size);
    if (!made) return made.error();
    url = std::move(*made);
  }
  // Every early return above leaves the cache untouched, so only answers are stored. "No picture"
  // is kept as an empty string.
  uv.thumb_cache.insert_or_assign(std::string(id), url ? *url : SecretString());
  return url;
}

Result<std::optional<SecretString>> preview_url(Vault& vault, std::string_view id) {
  auto unlocked = require_unlocked(vault);
  if (!unlocked) return unlocked.error();
  UnlockedVault& uv = **unlocked;
  const auto pos = entry_position(uv.current_index.entries, id);
  if (!pos) return Error::not_found;
  const Entry& entry = uv.current_index.entries[*pos];
  // Ineligible or too-large files answer "no picture" without their key being decoded.
  if (!is_previewable_image(entry.name.view()) || entry.size > kPreviewMaxSize) return std::optional<SecretString>{};
  auto key = decode_file_key(entry.key.view());
  if (!key) return key.error();
  auto contents = decrypt_blob_to_memory(vault.vault_dir, id, *key, entry.size);
  if (!contents) return contents.error();
  std::optional<SecretBytes> jpeg = make_jpeg(*contents, kPreviewSide, kPreviewQuality);
  wipe(*contents);
  if (!jpeg) return std::optional<SecretString>{};
  return std::optional<SecretString>{jpeg_data_url(std::move(*jpeg))};
}

}  // namespace bw
