// The life of a vault: create, unlock, lock, and the one writer of index.bw.
#include "vault/vault.h"

#include <unicode/utf8.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/base64.h"
#include "base/ids.h"
#include "vault/crypto.h"
#include "vault/durable.h"
#include "vault/records_json.h"
#include "vault/keys.h"
#include "vault/vault_dir.h"

namespace bw {
namespace {

constexpr std::size_t kMinKeyChars = 10;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kSealOverhead = kNonceSize + 16;

// Unicode scalar values; an ill-formed byte counts as one.
std::size_t count_scalars(std::string_view s) {
  std::size_t n = 0;
  std::int32_t i = 0;
  const auto len = static_cast<std::int32_t>(s.size());
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  while (i < len) {
    UChar32 c;
    U8_NEXT(p, i, len, c);
    ++n;
  }
  return n;
}

bool metadata_readable(const std::filesystem::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// Reads a whole file straight into wiping storage; false on any failure.
bool read_file(const std::filesystem::path& path, SecretBytes& out) {
  UniqueFd fd = open_fd(path, O_RDONLY);
  if (!fd) return false;
  struct stat st;
  std::size_t expected = ::fstat(fd.get(), &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  out.resize(expected + 1);  // one byte more, so that the end is seen without growing
  std::size_t used = 0;
  for (;;) {
    if (used == out.size()) out.resize(out.size() * 2);
    ssize_t n = ::read(fd.get(), out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  out.resize(used);
  return true;
}

std::string_view as_text(const SecretBytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// Takes away what a failed creation wrote, header first, so that no vault is
// left behind. False when the header is there and cannot be deleted.
bool discard_new_vault(const std::filesystem::path& dir) {
  const auto header = dir / kHeaderFile;
  if (::unlink(header.c_str()) != 0 && errno != ENOENT && metadata_readable(header)) return false;
  for (const auto& file : {atomic_temp_path(dir / kHeaderFile), dir / kIndexFile, atomic_temp_path(dir / kIndexFile)})
    (void)::unlink(file.c_str());
  (void)sync_directory(dir);
  return true;
}

// The index sealed and written to index.bw: the sentence, and whether
// index.bw was replaced (all of it on success, else without its name forced
// to the disk).
struct IndexWrite {
  Status status;
  bool replaced = false;
};

IndexWrite write_index(const std::filesystem::path& dir, const Key32& master_key, const Index& index) {
  // The text is written between the room for the nonce and the tag and sealed
  // where it lies: the ciphertext takes the plaintext's place, so no plain copy
  // is left by the time anything touches the disk.
  SecretBytes file = serialize_index_framed(index, kNonceSize, 16);
  const std::size_t text_size = file.size() - kSealOverhead;
  random_bytes(std::span(file.data(), kNonceSize));
  bool sealed = gcm_seal(master_key, std::span<const std::uint8_t, kNonceSize>(file.data(), kNonceSize), kIndexLabel,
                         std::span(file.data() + kNonceSize, text_size), file.data() + kNonceSize);
  if (!sealed) return {Error::save_fail};  // `file` is wiped on the way out

  if (auto ec = create_dir_all(dir)) return {io_error_text(ec)};
  WriteResult written = atomic_write(dir / kIndexFile, file);
  if (!written.done()) return {io_error_text(written.error), written.replaced()};
  return {{}, true};
}

}  // namespace

Status init_vault(Vault& vault, SecretString vault_key, const std::function<bool()>& claim) {
  const auto& dir = vault.vault_dir;
  if (metadata_readable(dir / kHeaderFile)) return Error::exists;
  if (count_scalars(vault_key.view()) < kMinKeyChars) return Error::min_key;
  if (create_dir_all(dir / kFilesDir)) return Error::io;
  if (claim && !claim()) return Error::exists;

  std::array<std::uint8_t, 16> salt;
  random_bytes(salt);
  auto derived = derive_key(vault_key.bytes(), salt, kCreateMCost, kCreateTCost, kCreatePCost);
  vault_key.wipe();
  if (!derived) return derived.error();

  Key32 master = random_key();
  std::array<std::uint8_t, kNonceSize> nonce;
  random_bytes(nonce);
  auto wrapped = wrap_master_key(*derived, master, nonce);
  if (!wrapped) return wrapped.error();  // master and derived keys wipe themselves

  Header header;
  header.version = 1;
  header.m_cost = kCreateMCost;
  header.t_cost = kCreateTCost;
  header.p_cost = kCreatePCost;
  header.salt = encode_b64(salt);
  header.nonce = encode_b64(nonce);
  header.wrapped_key = encode_b64(*wrapped);

  vault.unlocked_vault.reset();
  vault.unlocked_vault.emplace(Index{}, master);
  master.wipe();

  // index.bw first: a vault exists only once its index does.
  Status saved = save_index(vault);
  if (saved) saved = write_header(header, dir);
  if (!saved && discard_new_vault(dir)) {
    vault.unlocked_vault.reset();
    return saved.error();
  }
  // Written, or a header that could not be taken away again: the vault is on
  // the disk, and the key opens it.
  return {};
}

Status unlock_vault(Vault& vault, SecretString vault_key) {
  const auto& dir = vault.vault_dir;
  SecretBytes header_bytes;
  if (!read_file(dir / kHeaderFile, header_bytes)) return Error::no_vault;
  auto header = parse_vault_header(as_text(header_bytes));
  if (!header) return header.error();

  auto salt = decode_b64(header->salt);
  auto nonce = decode_b64(header->nonce);
  auto wrapped = decode_b64(header->wrapped_key);
  if (!salt || !nonce || !wrapped || nonce->size() != kNonceSize) return Error::corrupt;

  auto derived = derive_key(vault_key.bytes(), *salt, header->m_cost, header->t_cost, header->p_cost);
  vault_key.wipe();
  if (!derived) return derived.error();

  auto master = unwrap_master_key(*derived, std::span<const std::uint8_t, kNonceSize>(nonce->data(), kNonceSize),
                                  *wrapped);
  if (!master) return master.error();

  Index index;
  const auto index_path = dir / kIndexFile;
  struct stat st;
  if (::stat(index_path.c_str(), &st) != 0 && errno == ENOENT) {
    index = Index{};
  } else {
    SecretBytes file;
    if (!read_file(index_path, file)) return Error::io;
    if (file.size() < kSealOverhead) return Error::index_corrupt;
    // Opened where it lies: the plaintext takes the ciphertext's place.
    std::uint8_t* text = file.data() + kNonceSize;
    bool opened = gcm_open(*master, std::span<const std::uint8_t, kNonceSize>(file.data(), kNonceSize), kIndexLabel,
                           std::span(file).subspan(kNonceSize), text);
    if (!opened) return Error::index_corrupt;
    auto parsed = parse_index(std::string_view(reinterpret_cast<const char*>(text), file.size() - kSealOverhead));
    if (!parsed) return parsed.error();
    index = std::move(*parsed);
  }

  // Only now is the previous state replaced; every failure above left it as it was.
  vault.unlocked_vault.reset();
  vault.unlocked_vault.emplace(std::move(index), *master);
  return {};
}

void lock_vault(Vault& vault) {
  vault.unlocked_vault.reset();
  std::error_code ignored;
  std::filesystem::remove_all(vault.temp_dir, ignored);
}

void make_vault_private(const std::filesystem::path& vault_dir) {
  auto narrow = [](int fd, bool dir) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (dir ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))) return;
    if ((st.st_mode & 077) != 0) (void)::fchmod(fd, st.st_mode & 07700);
  };
  UniqueFd top = open_fd(vault_dir, O_RDONLY | O_DIRECTORY | O_NOCTTY);
  if (!top) return;
  narrow(top.get(), true);
  for (std::string_view name : {kFilesDir, kHeaderFile, kIndexFile}) {
    const bool dir = name == kFilesDir;
    // Not blocking: a FIFO in a file's place is opened and passed over.
    UniqueFd fd(::openat(top.get(), std::string(name).c_str(),
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (dir ? O_DIRECTORY : 0)));
    if (fd) narrow(fd.get(), dir);
  }
}

Result<UnlockedVault*> require_unlocked(Vault& vault) {
  if (!vault.unlocked_vault) return Error::locked;
  return &*vault.unlocked_vault;
}

Status save_index(Vault& vault) {
  if (!vault.unlocked_vault) return Error::locked;
  const UnlockedVault& uv = *vault.unlocked_vault;
  return write_index(vault.vault_dir, uv.master_key, uv.current_index).status;
}

Commit commit_index(Vault& vault, const std::function<void()>& flip) {
  if (!vault.unlocked_vault) return {Error::locked};
  UnlockedVault& uv = *vault.unlocked_vault;
  IndexWrite change = write_index(vault.vault_dir, uv.master_key, uv.current_index);
  if (change.status) return {};
  flip();
  if (!change.replaced) return {change.status};
  // The change is in index.bw but may not survive a power loss: the previous
  // index goes back in its place, and the change counts as failed. Neither
  // index is settled then, whatever the undo's own flush reports: a flush that
  // follows a failed one can report success for what never reached the disk.
  IndexWrite undo = write_index(vault.vault_dir, uv.master_key, uv.current_index);
  if (undo.replaced) return {change.status, false};
  flip();
  return {{}, false};
}

}  // namespace bw
