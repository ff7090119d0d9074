// Inspecting a candidate path and hiding a file: encrypt, verify, record, then delete.
#include "vault/hide.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <utility>

#include "base/base64.h"
#include "base/ids.h"
#include "base/utf8.h"
#include "vault/clock.h"
#include "vault/crypto.h"
#include "vault/durable.h"
#include "vault/paths.h"
#include "vault/stream.h"
#include "vault/vault.h"
#include "vault/vault_dir.h"

namespace bw {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> real_path(const std::string& p) {
  char* real = ::realpath(p.c_str(), nullptr);
  if (!real) return std::nullopt;
  std::string out(real);
  std::free(real);
  return out;
}

// The path with its directory resolved (links, "..", the current directory)
// and its last component kept as it is: the file that deleting or replacing
// `path` would touch. None when the directory cannot be resolved.
std::optional<std::string> resolved_location(std::string_view path) {
  auto parts = path_components(path);
  auto parent = parent_of(path);
  if (!parent || parts.empty()) return std::nullopt;
  auto out = real_path(parent->empty() ? std::string(".") : *parent);
  if (!out) return std::nullopt;
  if (out->back() != '/') out->push_back('/');
  out->append(parts.back());
  return out;
}

bool stat_path(std::string_view path, struct stat& st) {
  // A path with a NUL in it names no file: the system would see a shorter one.
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  return ::stat(std::string(path).c_str(), &st) == 0;
}

void remove_quietly(const fs::path& p) { (void)::unlink(p.c_str()); }

// Only regular files are hidden; what else a path names has its own answer.
Status require_regular(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return Error::win_folder;
  if (!S_ISREG(st.st_mode)) return Error::cant_protect;
  return {};
}

// True when `path` still names the file that was opened, with the size and
// modification time it had then, and all of it was read: otherwise an editor
// saved a new version over it, or it was written to while it was read, and
// deleting it would lose what the vault does not hold.
bool unchanged_since_read(std::string_view path, const struct stat& opened, std::uint64_t read) {
  struct stat now {};
  return stat_path(path, now) && now.st_dev == opened.st_dev && now.st_ino == opened.st_ino &&
         now.st_size == opened.st_size && now.st_mtim.tv_sec == opened.st_mtim.tv_sec &&
         now.st_mtim.tv_nsec == opened.st_mtim.tv_nsec && std::cmp_equal(read, opened.st_size);
}

// Takes the new entry out of the index again. The blob goes only once an
// index without the entry is settled on the disk; when that save fails, the
// entry stays, as the disk holds it.
void take_entry_out(Vault& vault, UnlockedVault& uv, const fs::path& blob) {
  std::vector<Entry>& entries = uv.current_index.entries;
  HeldAside<Entry> added(entries, entries.size() - 1);
  added.flip();
  Commit without = commit_index(vault, [&] { added.flip(); });
  if (without.answer && without.settled) remove_quietly(blob);
}

}  // namespace

// First as given, by components; then with the path's directory and the
// vault's directories resolved: a vault file reached through a link or a
// relative path would otherwise be hidden and then deleted, or overwritten by
// a restore, which destroys the vault.
bool inside_vault_dirs(const Vault& vault, std::string_view path) {
  for (const fs::path* dir : {&vault.vault_dir, &vault.temp_dir}) {
    if (!dir->empty() && path_inside(path, dir->native())) return true;
  }
  auto where = resolved_location(path);
  if (!where) return false;
  for (const fs::path* dir : {&vault.vault_dir, &vault.temp_dir}) {
    if (dir->empty()) continue;
    auto real = real_path(dir->native());
    if (real && path_inside(*where, *real)) return true;
  }
  return false;
}

Result<std::string> file_name_of(std::string_view path) {
  auto parts = path_components(path);
  while (!parts.empty() && parts.back() == ".") parts.pop_back();
  if (parts.empty()) return Error::bad_name;
  std::string_view last = parts.back();
  if (last == "/" || last == "." || last == ".." || !valid_utf8(last)) return Error::bad_name;
  return std::string(last);
}

Result<PathInfo> inspect_candidate(Vault& vault, std::string_view path) {
  if (auto uv = require_unlocked(vault); !uv) return uv.error();
  struct stat st {};
  if (!stat_path(path, st)) return Error::not_found;
  if (auto regular = require_regular(st); !regular) return regular.error();
  if (inside_vault_dirs(vault, path)) return Error::already;
  auto name = file_name_of(path);
  if (!name) return name.error();
  return PathInfo{std::move(*name), static_cast<std::uint64_t>(st.st_size)};
}

Result<FileItem> protect_file(Vault& vault, std::string_view path, const std::optional<std::string>& folder) {
  auto info = inspect_candidate(vault, path);
  if (!info) return info.error();
  UnlockedVault& uv = **require_unlocked(vault);

  if (folder) {
    bool found = false;
    for (const Folder& f : uv.current_index.folders) found = found || f.id == *folder;
    if (!found) return Error::target_gone;
  }

  const fs::path files = vault.vault_dir / kFilesDir;
  std::vector<fs::path> made;
  if (create_dir_all(files, &made)) {
    // A hiding that failed here leaves nothing; made again by the next one,
    // a directory is forced again.
    for (auto dir = made.rbegin(); dir != made.rend(); ++dir) (void)::rmdir(dir->c_str());
    return Error::io;
  }

  const std::string id = new_id();
  Key32 key = random_key();
  const fs::path blob = blob_path(vault.vault_dir, id);
  const fs::path part = files / (id + ".part");

  // Steps up to the blob's final name; any failure leaves no trace of it.
  struct stat opened {};
  auto write_and_verify = [&]() -> Result<std::uint64_t> {
    // Not blocking: whatever took the path's place since the check (a FIFO
    // would wait for a writer for ever) is seen on the descriptor first.
    UniqueFd src = open_fd(std::string(path), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (!src || ::fstat(src.get(), &opened) != 0) return Error::cant_read;
    if (auto regular = require_regular(opened); !regular) return regular.error();
    if (int flags = ::fcntl(src.get(), F_GETFL); flags < 0 || ::fcntl(src.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
      return Error::cant_read;
    UniqueFd out = open_fd(part, O_WRONLY | O_CREAT | O_TRUNC, kFileMode);
    if (!out) return Error::io;
    FileReader reader(src.get());
    auto written = write_stream(reader, std::move(out), key, id);
    src.reset();
    if (!written) return written.error();

    auto read_back = decrypt_stream(part, Sink{nullptr, discard_sink_write, discard_sink_finish}, key, id);
    if (!read_back) return read_back.error();
    if (!digests_equal(*read_back, written->digest)) return Error::validate;

    std::error_code ec;
    fs::rename(part, blob, ec);
    if (ec) return Error::io;
    // The blob's name must be on the disk before any index names it.
    if (sync_directory(files)) {
      remove_quietly(blob);
      return Error::io;
    }
    return written->length;
  };
  auto length = write_and_verify();
  if (!length) {
    remove_quietly(part);
    key.wipe();
    return length.error();
  }

  Entry entry;
  entry.id = id;
  entry.name.assign(info->name);
  entry.size = *length;
  entry.key = encode_b64_secret(key.span());
  entry.added = now_secs();
  entry.modified = secs_since_epoch(opened.st_mtim);
  entry.folder = folder;
  FileItem item = file_item_of(entry);
  std::vector<Entry>& entries = uv.current_index.entries;
  entries.push_back(std::move(entry));
  key.wipe();
  HeldAside<Entry> added(entries, entries.size() - 1);

  // Deleting the original, which may lie on another disk, must never outrun
  // the index that lists the file.
  Commit saved = commit_index(vault, [&] { added.flip(); });
  if (!saved.answer) {
    // The index without the entry is back; the blob goes unless the one with
    // it may come back after a power loss.
    if (saved.settled) remove_quietly(blob);
    return saved.answer.error();
  }
  if (!saved.settled) {
    take_entry_out(vault, uv, blob);
    return Error::io;
  }

  // The path itself goes: for a link, the link, never its target.
  if (!unchanged_since_read(path, opened, *length) || ::unlink(std::string(path).c_str()) != 0) {
    take_entry_out(vault, uv, blob);
    return Error::cant_remove;
  }
  return item;
}

}  // namespace bw
