#include "vault/vault.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "test_util.h"
#include "base/base64.h"
#include "base/ids.h"
#include "vault/crypto.h"
#include "vault/folders.h"
#include "vault/records_json.h"

namespace bw {
namespace {

const std::string kKey = "correct horse 42";

class Lifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    vault.vault_dir = dir / "data/vault";
    vault.temp_dir = dir / "tmp";
  }
  void create() { ASSERT_TRUE(init_vault(vault, SecretString(kKey))); }
  std::filesystem::path file(const char* name) const { return vault.vault_dir / name; }

  // Seals `plain` as index.bw under the vault's master key.
  void write_index_plaintext(std::string_view plain) {
    const Key32& mk = vault.unlocked_vault->master_key;
    std::vector<std::uint8_t> out(12 + plain.size() + 16);
    random_bytes(std::span(out.data(), 12));
    ASSERT_TRUE(gcm_seal(mk, std::span<const std::uint8_t, 12>(out.data(), 12), kIndexLabel,
                         std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()), out.data() + 12));
    test::write_bytes(file("index.bw"), out);
  }

  test::TempDir dir;
  Vault vault;
};

TEST_F(Lifecycle, CreateWritesHeaderIndexAndFilesAndUnlocks) {
  create();
  EXPECT_TRUE(vault.unlocked_vault.has_value());
  EXPECT_EQ(std::filesystem::file_size(file("vault.json")), 221u);
  EXPECT_EQ(std::filesystem::file_size(file("index.bw")), 67u);
  EXPECT_TRUE(std::filesystem::is_empty(file("files")));
  EXPECT_FALSE(std::filesystem::exists(file("index.tmp")));
  EXPECT_FALSE(std::filesystem::exists(file("vault.tmp")));

  auto before = test::read_bytes(file("vault.json"));
  EXPECT_EQ(init_vault(vault, SecretString("another long key")).error(), Error::exists);
  lock_vault(vault);
  EXPECT_EQ(init_vault(vault, SecretString("another long key")).error(), Error::exists);
  EXPECT_EQ(test::read_bytes(file("vault.json")), before);
  EXPECT_TRUE(unlock_vault(vault, SecretString(kKey)));
}

unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Whatever the umask lets through, what the vault keeps is the user's alone.
TEST_F(Lifecycle, CreatedPrivateUnderAnyUmask) {
  const mode_t old = ::umask(0);
  create();
  ::umask(old);
  EXPECT_EQ(mode_of(vault.vault_dir), 0700u);
  EXPECT_EQ(mode_of(file("files")), 0700u);
  EXPECT_EQ(mode_of(file("vault.json")), 0600u);
  EXPECT_EQ(mode_of(file("index.bw")), 0600u);
}

TEST_F(Lifecycle, AVaultOpenToOthersIsNarrowed) {
  namespace fs = std::filesystem;
  make_vault_private(vault.vault_dir);  // no vault: nothing made
  EXPECT_FALSE(fs::exists(dir / "data"));
  create();
  ASSERT_EQ(::chmod(vault.vault_dir.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(file("files").c_str(), 0755), 0);
  ASSERT_EQ(::chmod(file("vault.json").c_str(), 0444), 0);
  // A link in the index's place is not followed; what it leads to stays as it is.
  fs::rename(file("index.bw"), dir / "index.bw");
  ASSERT_EQ(::chmod((dir / "index.bw").c_str(), 0666), 0);
  fs::create_symlink(dir / "index.bw", file("index.bw"));
  make_vault_private(vault.vault_dir);
  EXPECT_EQ(mode_of(vault.vault_dir), 0700u);
  EXPECT_EQ(mode_of(file("files")), 0700u);
  EXPECT_EQ(mode_of(file("vault.json")), 0400u);  // narrowed, never widened
  EXPECT_EQ(mode_of(dir / "index.bw"), 0666u);

  // Through a link to the vault directory, as the vault is used.
  ASSERT_EQ(::chmod(vault.vault_dir.c_str(), 0750), 0);
  fs::create_directory_symlink(vault.vault_dir, dir / "link");
  make_vault_private(dir / "link");
  EXPECT_EQ(mode_of(vault.vault_dir), 0700u);
  if (::geteuid() != 0) GTEST_SKIP() << "left out, as only root can make it: another user's vault.json";
  ASSERT_EQ(::chmod(file("vault.json").c_str(), 0644), 0);
  ASSERT_EQ(::chown(file("vault.json").c_str(), 65534, 65534), 0);
  make_vault_private(vault.vault_dir);
  EXPECT_EQ(mode_of(file("vault.json")), 0644u);
}

TEST_F(Lifecycle, MinimumKeyCountsScalarValues) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // outside the BMP: one character, two UTF-16 units
  std::string five_emoji_four_letters;
  for (int i = 0; i < 5; ++i) five_emoji_four_letters += emoji;
  five_emoji_four_letters += "abcd";
  std::string ten_emoji;
  for (int i = 0; i < 10; ++i) ten_emoji += emoji;
  EXPECT_EQ(init_vault(vault, SecretString("123456789")).error(), Error::min_key);
  EXPECT_EQ(init_vault(vault, SecretString(five_emoji_four_letters)).error(), Error::min_key);
  EXPECT_FALSE(std::filesystem::exists(vault.vault_dir));
  ASSERT_TRUE(init_vault(vault, SecretString(ten_emoji)));
  lock_vault(vault);
  EXPECT_TRUE(unlock_vault(vault, SecretString(ten_emoji)));
}

// Another process took the new vault directory between its making and the
// first write: the vault is that process's, and nothing is written over it.
TEST_F(Lifecycle, CreateWritesNothingIntoADirectoryClaimedElsewhere) {
  bool asked = false;
  auto taken_elsewhere = [&] {
    asked = std::filesystem::is_directory(file("files"));
    return false;
  };
  EXPECT_EQ(init_vault(vault, SecretString(kKey), taken_elsewhere).error(), Error::exists);
  EXPECT_TRUE(asked);
  EXPECT_FALSE(vault.unlocked_vault.has_value());
  EXPECT_TRUE(std::filesystem::is_empty(file("files")));
  EXPECT_FALSE(std::filesystem::exists(file("index.bw")));
  EXPECT_FALSE(std::filesystem::exists(file("vault.json")));
}

TEST_F(Lifecycle, FailedHeaderWriteLeavesNoVault) {
  std::filesystem::create_directories(file("vault.tmp"));  // the header's temporary cannot be opened
  EXPECT_EQ(init_vault(vault, SecretString(kKey)).error(), Error::io);
  EXPECT_FALSE(vault.unlocked_vault.has_value());
  EXPECT_FALSE(std::filesystem::exists(file("index.bw")));
  EXPECT_FALSE(std::filesystem::exists(file("vault.json")));
  EXPECT_TRUE(std::filesystem::is_directory(file("files")));
}

TEST_F(Lifecycle, UnlockFailuresLeaveTheOpenVaultAlone) {
  create();
  vault.unlocked_vault->thumb_cache["x"] = bw::SecretString("data:image/jpeg;base64,AA==");
  EXPECT_EQ(unlock_vault(vault, SecretString("wrong key here")).error(), Error::wrong_key);
  ASSERT_TRUE(vault.unlocked_vault.has_value());
  EXPECT_EQ(vault.unlocked_vault->thumb_cache.size(), 1u);

  // The right key re-reads the index from disk and empties the cache.
  vault.unlocked_vault->current_index.folders.push_back(Folder{"f", "unsaved", std::nullopt, 1});
  ASSERT_TRUE(unlock_vault(vault, SecretString(kKey)));
  EXPECT_TRUE(vault.unlocked_vault->current_index.folders.empty());
  EXPECT_TRUE(vault.unlocked_vault->thumb_cache.empty());
}

TEST_F(Lifecycle, IndexFileCases) {
  create();
  // Missing index.bw opens empty; the next save writes it again.
  std::filesystem::remove(file("index.bw"));
  ASSERT_TRUE(unlock_vault(vault, SecretString(kKey)));
  EXPECT_TRUE(vault.unlocked_vault->current_index.entries.empty());
  ASSERT_TRUE(save_index(vault));
  EXPECT_TRUE(std::filesystem::exists(file("index.bw")));

  // Two saves of the same index differ and both open.
  auto first = test::read_bytes(file("index.bw"));
  ASSERT_TRUE(save_index(vault));
  EXPECT_NE(first, test::read_bytes(file("index.bw")));
  ASSERT_TRUE(unlock_vault(vault, SecretString(kKey)));

  test::write_bytes(file("index.bw"), std::vector<std::uint8_t>(27, 1));
  EXPECT_EQ(unlock_vault(vault, SecretString(kKey)).error(), Error::index_corrupt);
  write_index_plaintext("");  // 28 bytes, authentic, empty
  EXPECT_EQ(std::filesystem::file_size(file("index.bw")), 28u);
  EXPECT_EQ(unlock_vault(vault, SecretString(kKey)).error(), Error::index_corrupt);
  auto damaged = first;
  damaged[20] ^= 1;
  test::write_bytes(file("index.bw"), damaged);
  EXPECT_EQ(unlock_vault(vault, SecretString(kKey)).error(), Error::index_corrupt);

  // The older bare-array layout opens with version 2 and is saved in object form.
  std::string entry = R"({"id":"e1","name":"n","size":1,"key":")" + encode_b64(std::vector<std::uint8_t>(32)) +
                      R"(","added":3})";
  write_index_plaintext("[" + entry + "]");
  ASSERT_TRUE(unlock_vault(vault, SecretString(kKey)));
  EXPECT_EQ(vault.unlocked_vault->current_index.entries.size(), 1u);
  EXPECT_EQ(vault.unlocked_vault->current_index.version, 2u);
  ASSERT_TRUE(save_index(vault));
  auto index = clone_index(vault.unlocked_vault->current_index);
  ASSERT_TRUE(unlock_vault(vault, SecretString(kKey)));
  EXPECT_EQ(serialize_index(vault.unlocked_vault->current_index).view(), serialize_index(index).view());

  // A version other than 2 is kept.
  write_index_plaintext(R"({"version":7,"folders":[],"entries":[]})");
  ASSERT_TRUE(unlock_vault(vault, SecretString(kKey)));
  EXPECT_EQ(vault.unlocked_vault->current_index.version, 7u);
}

TEST_F(Lifecycle, HeaderCases) {
  EXPECT_EQ(unlock_vault(vault, SecretString(kKey)).error(), Error::no_vault);
  create();
  lock_vault(vault);
  auto good = test::read_bytes(file("vault.json"));
  const std::string text(good.begin(), good.end());
  auto with = [&](const std::string& from, const std::string& to) {
    std::string t = text;
    t.replace(t.find(from), from.size(), to);
    test::write_bytes(file("vault.json"), std::vector<std::uint8_t>(t.begin(), t.end()));
    return unlock_vault(vault, SecretString(kKey));
  };
  EXPECT_EQ(with("\"m_cost\": 65536", "\"m_cost\": 1048577").error(), Error::corrupt);
  EXPECT_EQ(with("\"p_cost\": 4", "\"p_cost\": 0").error(), Error::corrupt);
  EXPECT_EQ(with("\"t_cost\": 3", "\"t_cost\": 2").error(), Error::wrong_key);  // a changed cost derives another key
  EXPECT_EQ(with("\"nonce\": \"", "\"nonce\": \"A").error(), Error::corrupt);   // not Base64 any more
  EXPECT_EQ(with("\"version\": 1", "\"version\": 1, \"version\": 1").error(), Error::corrupt);
  // An empty salt decodes to nothing, which the derivation refuses.
  EXPECT_EQ(with("\"salt\": \"", "\"salt\": \"\", \"x\": \"").error(), Error::derive_fail);
  EXPECT_FALSE(vault.unlocked_vault.has_value());
  test::write_bytes(file("vault.json"), good);
  EXPECT_TRUE(unlock_vault(vault, SecretString(kKey)));
}

// Whether the block at `at` was given back holding only zeros (-1: not given back).
struct Watch {
  static inline const void* at = nullptr;
  static inline int zero = -1;
  static void observe(const void* p, std::size_t n) {
    auto* b = static_cast<const unsigned char*>(p);
    if (p == at) zero = std::all_of(b, b + n, [](unsigned char c) { return c == 0; });
  }
};

TEST_F(Lifecycle, LockWipesAndDeletesTheTemporaryDirectory) {
  std::filesystem::create_directories(vault.temp_dir / "copy");
  lock_vault(vault);  // locked already: the directory still goes
  EXPECT_FALSE(std::filesystem::exists(vault.temp_dir));
  EXPECT_EQ(save_index(vault).error(), Error::locked);
  EXPECT_EQ(require_unlocked(vault).error(), Error::locked);

  create();
  ASSERT_TRUE(require_unlocked(vault));
  // The master key's block, watched as it is given back (it may not be read after).
  Watch::at = vault.unlocked_vault->master_key.data();
  std::filesystem::create_directories(vault.temp_dir);
  set_release_observer(&Watch::observe);
  lock_vault(vault);
  set_release_observer(nullptr);
  EXPECT_FALSE(vault.unlocked_vault.has_value());
  EXPECT_FALSE(std::filesystem::exists(vault.temp_dir));
  EXPECT_EQ(Watch::zero, 1) << "the master key was given back, zeroed";
}

// Released index storage (names and file keys) is zero.
struct DirtyCount {
  static inline std::size_t dirty = 0;
  static void observe(const void* p, std::size_t n) {
    auto* b = static_cast<const unsigned char*>(p);
    if (std::any_of(b, b + n, [](unsigned char c) { return c != 0; })) ++dirty;
  }
};

// Adds `count` entries named by `name(i)`, each with a file key of its own.
template <class Name>
void add_entries(Vault& vault, int count, Name name) {
  for (int i = 0; i < count; ++i) {
    Entry e;
    e.id = new_id();
    e.name.assign(name(i));
    e.key = encode_b64_secret(random_key().span());
    vault.unlocked_vault->current_index.entries.push_back(std::move(e));
  }
}

TEST_F(Lifecycle, ReleasingTheUnlockedVaultLeavesNoSecretBytes) {
  create();
  add_entries(vault, 20, [](int i) { return "holiday photo number " + std::to_string(i) + ".jpg"; });
  ASSERT_TRUE(save_index(vault));
  ASSERT_TRUE(unlock_vault(vault, SecretString(kKey)));  // the parsed index too
  DirtyCount::dirty = 0;
  set_release_observer(&DirtyCount::observe);
  lock_vault(vault);
  set_release_observer(nullptr);
  EXPECT_EQ(DirtyCount::dirty, 0u);
}

// Saving, unlocking and listing go through buffers that hold names and keys:
// each is zero by the time it is released.
TEST_F(Lifecycle, SavingUnlockingAndListingLeaveNoSecretBytes) {
  create();
  add_entries(vault, 50, [](int i) { return "carta \"" + std::to_string(i) + "\" para a família.txt"; });
  DirtyCount::dirty = 0;
  set_release_observer(&DirtyCount::observe);
  EXPECT_TRUE(save_index(vault));
  EXPECT_TRUE(unlock_vault(vault, SecretString(kKey)));
  {
    auto listing = listing_of(vault);
    ASSERT_TRUE(listing);
    SecretString text = serialize_listing(*listing);
    EXPECT_NE(text.view().find("carta \\\"49\\\" para a fam\xc3\xadlia.txt"), std::string_view::npos);
    auto answer = listing_json(vault);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->view(), text.view());
  }
  set_release_observer(nullptr);
  EXPECT_EQ(DirtyCount::dirty, 0u);
}

}  // namespace
}  // namespace bw
