// Restoring a hidden file to a chosen place, and copying one out for opening.
#include "vault/restore.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs.h"
#include "base/ids.h"
#include "vault/durable.h"
#include "vault/hide.h"
#include "vault/keys.h"
#include "vault/paths.h"
#include "vault/stream.h"
#include "vault/vault.h"

namespace bw {

namespace fs = std::filesystem;

namespace {

// temp_dir receives decrypted copies, and may lie in a temporary directory
// other users share: it must be a real directory of ours that nobody else
// can enter. One that fails the check is never written into.
bool make_private_dir(const fs::path& dir) {
  const fs::path parent = dir.parent_path();
  if (!parent.empty() && create_dir_all(parent)) return false;
  return bool(platform::open_private_dir(dir, true).fd);
}

}  // namespace

Status restore_entry(Vault& vault, std::string_view id, std::string_view dest) {
  auto parent = parent_of(dest);
  if (!parent) return Error::bad_dest;
  // A file put into the vault's own directories would replace a vault file
  // (the header, a blob) or be deleted with the decrypted copies.
  if (inside_vault_dirs(vault, dest)) return Error::bad_dest;
  const fs::path tmp = fs::path(*parent) / ("." + new_id() + ".bwpart");

  auto uv = require_unlocked(vault);
  if (!uv) return uv.error();
  std::vector<Entry>& entries = (*uv)->current_index.entries;
  auto pos = entry_position(entries, id);
  if (!pos) return Error::not_found;
  auto key = decode_file_key(entries[*pos].key.view());
  if (!key) return key.error();

  // Everything up to a complete, flushed file under the temporary name.
  auto write_temp = [&]() -> Status {
    // No file can be created in a directory whose name holds a NUL.
    if (parent->find('\0') != std::string_view::npos) return Error::cant_save;
    UniqueFd fd = open_fd(tmp, O_WRONLY | O_CREAT | O_TRUNC, kUserFileMode);
    if (!fd) return Error::cant_save;
    BufferedWriter writer(fd.get());
    auto read = decrypt_stream_unhashed(blob_path(vault.vault_dir, id),
                                        Sink{&writer, file_sink_write, file_sink_finish}, *key, id);
    if (!read) return read.error();
    if (writer.flush()) return Error::cant_save;
    if (platform::full_fsync(fd.get()) != 0) return Error::io;
    if (fd.reset()) return Error::io;
    return {};
  };
  Status written = write_temp();
  key->wipe();
  if (!written) {
    (void)::unlink(tmp.c_str());
    return written.error();
  }
  std::error_code ec;
  // Nor can a file be given a name that holds one.
  if (dest.find('\0') != std::string_view::npos) ec = std::make_error_code(std::errc::invalid_argument);
  if (!ec) fs::rename(tmp, fs::path(dest), ec);
  if (ec) {
    (void)::unlink(tmp.c_str());
    return Error::cant_save;
  }
  // The restored file is in place and stays there, and the restore has
  // succeeded: a file it replaced cannot come back. What may still fail is
  // only the vault letting go of its copy, which it does once the
  // destination's name and an index without the entry are both on the disk;
  // until then the file is also kept in the vault.
  if (sync_directory(fs::path(*parent))) return {};

  // The lock has been held since the entry was found: it is still unlocked and
  // still at *pos.
  HeldAside<Entry> restored(entries, *pos);
  restored.flip();
  (*uv)->thumb_cache.erase(std::string(id));

  // A failed save has put the entry back. The blob and thumbnail go only once
  // no index that names them can come back.
  Commit saved = commit_index(vault, [&] { restored.flip(); });
  if (saved.answer && saved.settled) {
    (void)::unlink(blob_path(vault.vault_dir, id).c_str());
    (void)::unlink(thumb_path(vault.vault_dir, id).c_str());
  }
  return {};
}

Result<fs::path> extract_to_temp(Vault& vault, std::string_view id) {
  auto uv = require_unlocked(vault);
  if (!uv) return uv.error();
  const std::vector<Entry>& entries = (*uv)->current_index.entries;
  auto pos = entry_position(entries, id);
  if (!pos) return Error::not_found;
  auto key = decode_file_key(entries[*pos].key.view());
  if (!key) return key.error();
  auto name = file_name_of(entries[*pos].name.view());
  if (!name) return name.error();

  if (!make_private_dir(vault.temp_dir)) return Error::io;
  const fs::path dir = vault.temp_dir / new_id();
  if (::mkdir(dir.c_str(), kUserDirMode) != 0) return Error::io;
  fs::path copy = dir / *name;
  Status done = decrypt_blob_to_file(copy, vault.vault_dir, id, *key);
  key->wipe();
  if (!done) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    return done.error();
  }
  return copy;
}

}  // namespace bw
