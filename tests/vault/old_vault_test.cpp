// A vault written by an earlier version of the engine (tests/vault/old_vault:
// its header, index and blobs, with a vault key used only here) still opens,
// and every stored file and thumbnail reads back byte for byte, through each
// way the engine reads a blob.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "test_util.h"
#include "vault/folders.h"
#include "vault/keys.h"
#include "vault/restore.h"
#include "vault/stream.h"
#include "vault/vault.h"

namespace bw {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOldVaultKey = "fixture vault key: test only";

std::string sha256_hex(std::span<const std::uint8_t> b) {
  std::uint8_t d[32];
  SHA256(b.data(), b.size(), d);
  return test::to_hex(d, sizeof d);
}

struct Stored {
  const char* id;
  const char* name;
  std::uint64_t size;
  const char* sha256;
  bool in_folder;
};

// In the order the old engine hid them.
const Stored kStored[] = {
    {"519fea058cc74316bfc34f91c76e094b", "empty.txt", 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", false},
    {"f229bb0eec824c13bf2390d1c5800a19", "two-segments.bin", (1u << 20) + 4321,
     "cc4e1f5b004f2a4b4512ecb42180d050300c4453eb81bb7e838b218efd3357d0", true},
    {"bd3b9c29a04546839eadd160398b6316", "note.txt", 300,
     "5a185cba75b6e3f5e2d4bccba1b8ce91bb47b777a81a308f8dcdbbc27d43fd88", false},
};
constexpr const char* kThumbOf = "bd3b9c29a04546839eadd160398b6316";
constexpr const char* kThumbSha256 = "6b1e7ed37231e3a58f678e301d3516fae6a310c3e669573126ac803264d39d0f";

TEST(OldVault, OpensAndEveryFileReadsBackUnchanged) {
  test::TempDir dir;
  // A copy: restoring changes the vault.
  fs::copy(BW_OLD_VAULT_DIR, dir / "vault", fs::copy_options::recursive);
  Vault vault{dir / "vault", dir / "tmp", std::nullopt};
  ASSERT_TRUE(unlock_vault(vault, SecretString(kOldVaultKey)));

  const Index& index = vault.unlocked_vault->current_index;
  ASSERT_EQ(index.folders.size(), 1u);
  EXPECT_EQ(index.folders[0].name, "Fotos");
  ASSERT_EQ(index.entries.size(), std::size(kStored));
  for (std::size_t i = 0; i < std::size(kStored); ++i) {
    const Stored& s = kStored[i];
    const Entry& e = index.entries[i];
    SCOPED_TRACE(s.name);
    EXPECT_EQ(e.id, s.id);
    EXPECT_EQ(e.name.view(), s.name);
    EXPECT_EQ(e.size, s.size);
    EXPECT_EQ(e.folder.has_value(), s.in_folder);
    auto key = decode_file_key(e.key.view());
    ASSERT_TRUE(key);

    auto memory = decrypt_blob_to_memory(vault.vault_dir, s.id, *key, s.size);
    ASSERT_TRUE(memory);
    EXPECT_EQ(sha256_hex(*memory), s.sha256);

    auto digest = decrypt_stream(blob_path(vault.vault_dir, s.id), Sink{nullptr, discard_sink_write, discard_sink_finish},
                                 *key, s.id);
    ASSERT_TRUE(digest);
    EXPECT_EQ(test::to_hex(digest->data(), digest->size()), s.sha256);

    if (std::string_view(s.id) == kThumbOf) {
      SecretBytes thumb;
      const std::string aad = std::string(s.id) + std::string(kThumbSuffix);
      ASSERT_TRUE(decrypt_stream(thumb_path(vault.vault_dir, s.id), Sink{&thumb, memory_sink_write, memory_sink_finish},
                                 *key, aad));
      EXPECT_EQ(sha256_hex(thumb), kThumbSha256);
    }
  }

  // Restored out of the vault, each through the restore path, in a fresh
  // order (the last one first), with the blobs gone afterwards.
  for (std::size_t i = std::size(kStored); i-- > 0;) {
    const Stored& s = kStored[i];
    SCOPED_TRACE(s.name);
    const fs::path out = dir / s.name;
    ASSERT_TRUE(restore_entry(vault, s.id, out.string()));
    EXPECT_EQ(fs::file_size(out), s.size);
    EXPECT_EQ(sha256_hex(test::read_bytes(out)), s.sha256);
    EXPECT_FALSE(fs::exists(blob_path(vault.vault_dir, s.id)));
  }
  lock_vault(vault);
}

}  // namespace
}  // namespace bw
