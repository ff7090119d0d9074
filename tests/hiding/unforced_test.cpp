// Changes whose vault directory cannot be forced to the disk (its flush or its
// open fails): the answer, the vault in memory and what unlock would find on
// the disk afterwards agree.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "support.h"
#include "vault/folders.h"
#include "vault/hide.h"
#include "vault/restore.h"
#include "vault/stream.h"
#include "vault/vault.h"

namespace bw::test {
namespace {

using UnforcedTest = VaultTest;

// The faults on one directory: its flush, or its open with either error,
// failing from its first or from its second flush on.
std::vector<std::string> dir_faults(const std::string& dir_name) {
  std::vector<std::string> out;
  for (const char* from : {":0", ":1"})
    for (const char* call : {"fsync:/", "open_read:/", "open_read=EACCES:/"}) out.push_back(call + dir_name + from);
  return out;
}

// Everything of an index these changes can touch, as one comparable text.
std::string shown(const Index& index) {
  std::ostringstream out;
  for (const Folder& f : index.folders) out << "folder " << f.id << ' ' << f.name << ' ' << f.parent.value_or("-") << '\n';
  for (const Entry& e : index.entries) out << "file " << e.id << ' ' << e.name.view() << ' ' << e.folder.value_or("-") << '\n';
  return out.str();
}

const Folder* folder_named(const Index& index, std::string_view name) {
  for (const Folder& f : index.folders)
    if (f.name == name) return &f;
  return nullptr;
}

const Entry* file_named(const Index& index, std::string_view name) {
  for (const Entry& e : index.entries)
    if (e.name.view() == name) return &e;
  return nullptr;
}

TEST_F(UnforcedTest, AnswerMemoryAndDiskAgreeForEveryChange) {
  const std::vector<std::uint8_t> hidden = pattern(5000, 9);
  const std::vector<std::uint8_t> other = pattern(3000, 4);
  // Each case starts from: folders "A" and "B" at the top, "f.txt" in A.
  std::string a, b, f;
  struct Op {
    const char* name;
    std::function<Status()> run;
    std::function<bool(const Index&)> done;  // the change shows in the index
  } ops[] = {
      {"create_folder", [&] {
         auto item = add_folder(vault_, "N", std::nullopt);
         return item ? Status{} : Status(item.error());
       },
       [&](const Index& l) { return folder_named(l, "N") != nullptr; }},
      {"rename_folder", [&] { return set_folder_name(vault_, a, "R"); },
       [&](const Index& l) { return folder_named(l, "R") != nullptr; }},
      {"delete_folder", [&] { return remove_folder(vault_, b); },
       [&](const Index& l) { return folder_named(l, "B") == nullptr; }},
      {"move_items", [&] { return move_to_folder(vault_, {f}, {}, b); },
       [&](const Index& l) { return file_named(l, "f.txt")->folder == b; }},
      {"hide_file", [&] {
         auto item = protect_file(vault_, (scratch_ / "g.txt").string(), a);
         return item ? Status{} : Status(item.error());
       },
       [&](const Index& l) { return file_named(l, "g.txt") != nullptr; }},
      {"restore_file", [&] { return restore_entry(vault_, f, (scratch_ / "back.txt").string()); },
       [&](const Index& l) { return file_named(l, "f.txt") == nullptr; }},
  };
  for (const std::string& fault : dir_faults(vault_.vault_dir.filename().string())) {
    for (const Op& op : ops) {
      SCOPED_TRACE(std::string(op.name) + " with " + fault);
      SetUp();
      auto made_a = add_folder(vault_, "A", std::nullopt);
      auto made_b = add_folder(vault_, "B", std::nullopt);
      ASSERT_TRUE(made_a && made_b);
      a = made_a->id;
      b = made_b->id;
      f = hide_bytes(hidden, "f.txt", a).id;
      write_bytes(scratch_ / "g.txt", other);

      Status got;
      {
        Fault injected(fault);
        got = op.run();
      }
      if (!got) {
        EXPECT_EQ(got.error(), Error::io);
      }
      // What unlock would read: index.bw opened with the master key.
      const Index& in_memory = uv().current_index;
      const Index on_disk = stored_index();

      EXPECT_EQ(bool(got), op.done(in_memory));
      EXPECT_EQ(shown(in_memory), shown(on_disk));
      for (const Entry& e : on_disk.entries) EXPECT_TRUE(fs::exists(blob_path(vault_.vault_dir, e.id)));
      // The file hidden is in one place at least, and answered done only once
      // the original is gone.
      EXPECT_EQ(fs::exists(scratch_ / "g.txt"), !(op.name == std::string("hide_file") && got));
      if (fs::exists(scratch_ / "g.txt")) {
        EXPECT_EQ(read_bytes(scratch_ / "g.txt"), other);
      }
      // The file restored: at its destination once done, and its blob gone
      // only then; a destination left after a failure holds all of it.
      const bool restored = op.name == std::string("restore_file") && got;
      EXPECT_EQ(fs::exists(blob_path(vault_.vault_dir, f)), !restored);
      if (restored || fs::exists(scratch_ / "back.txt")) {
        EXPECT_EQ(read_bytes(scratch_ / "back.txt"), hidden);
      }
    }
  }
}

// When the change is in index.bw and even the previous index cannot be put
// back, the change stands: memory follows the disk, and it is answered done.
TEST_F(UnforcedTest, ChangeThatCannotBeUndoneStands) {
  const std::string fault = "fsync:/" + vault_.vault_dir.filename().string() + ";rename:/index.bw:1";
  Result<FolderItem> got = Error::io;
  {
    Fault injected(fault);
    got = add_folder(vault_, "N", std::nullopt);
  }
  ASSERT_TRUE(got);
  lock_vault(vault_);
  ASSERT_TRUE(unlock_vault(vault_, SecretString(kVaultKey)));
  auto listing = listing_of(vault_);
  ASSERT_EQ(listing->folders.size(), 1u);
  EXPECT_EQ(listing->folders[0].id, got->id);
}

// A creation that fails leaves no vault behind: no header, no index, no
// temporary file of theirs; a second try succeeds.
TEST_F(UnforcedTest, FailedCreationLeavesNoVault) {
  // The index's flush, the header's, and the header's directory not opened.
  for (const std::string fault : {"fsync:/vault", "fsync:/vault:1", "open_read=EACCES:/vault:1"}) {
    SCOPED_TRACE(fault);
    Vault fresh;
    fresh.vault_dir = scratch_ / std::to_string(fault.size()) / "vault";
    fresh.temp_dir = scratch_ / "tmp";
    Status got;
    {
      Fault injected(fault);
      got = init_vault(fresh, SecretString(kVaultKey));
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), Error::io);
    EXPECT_FALSE(fresh.unlocked_vault);
    EXPECT_EQ(names_in(fresh.vault_dir), std::vector<std::string>{"files"});
    EXPECT_TRUE(init_vault(fresh, SecretString(kVaultKey)));
    EXPECT_TRUE(fs::exists(fresh.vault_dir / "vault.json") && fs::exists(fresh.vault_dir / "index.bw"));
    lock_vault(fresh);
  }

  // A header that cannot be deleted again leaves the vault standing, unlocked.
  Vault kept;
  kept.vault_dir = scratch_ / "kept" / "vault";
  kept.temp_dir = scratch_ / "tmp";
  Status got;
  {
    Fault injected("fsync:/vault:1;unlink:/vault.json");
    got = init_vault(kept, SecretString(kVaultKey));
  }
  EXPECT_TRUE(got);
  EXPECT_TRUE(kept.unlocked_vault);
  lock_vault(kept);
  EXPECT_TRUE(unlock_vault(kept, SecretString(kVaultKey)));
  lock_vault(kept);
}

}  // namespace
}  // namespace bw::test
