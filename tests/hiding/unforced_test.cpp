// Changes whose vault directory cannot be forced to the disk (its flush or its
// open fails): each gives the answer its row states, and the vault in memory
// and what unlock would find on the disk afterwards agree.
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

// Everything of an index these changes can touch, as one comparable text.
std::string shown(const Index& index) {
  std::ostringstream out;
  for (const Folder& f : index.folders) out << "folder " << f.id << ' ' << f.name << ' ' << f.parent.value_or("-") << '\n';
  for (const Entry& e : index.entries) out << "file " << e.id << ' ' << e.name.view() << ' ' << e.folder.value_or("-") << '\n';
  return out.str();
}

// What a command answered: "null" or its sentence.
std::string answer_of(const Status& got) { return got ? "null" : std::string(error_text(got.error())); }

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
  const std::string io(error_text(Error::io));
  const std::string vault_name = "/" + vault_.vault_dir.filename().string();
  // Every change flushes the vault directory once; only when that fails does
  // a second flush follow, the one of the index put back in its place.
  const struct Row {
    std::string fault;
    bool stands;  // the change is in index.bw for good, and memory keeps it
  } rows[] = {
      {"fsync:" + vault_name + ":0:1", false},  // the change's flush; the undo's goes through
      {"fsync:" + vault_name, false},           // the undo's as well
      {"open_read:" + vault_name + ":0:1", false},
      {"open_read:" + vault_name, false},
      {"open_read=EACCES:" + vault_name + ":0:1", false},
      {"open_read=EACCES:" + vault_name, false},
      {"fsync:" + vault_name + ";rename:/index.bw:1", true},  // the index cannot be put back
  };
  // Each case starts from: folders "A" and "B" at the top, "f.txt" in A, and
  // "old.txt" and "g.txt" in the scratch directory.
  std::string a, b, f;
  const fs::path fresh_dest = scratch_ / "back.txt";
  const fs::path old_dest = scratch_ / "old.txt";
  struct Op {
    const char* name;
    std::function<Status()> run;
    std::function<bool(const Index&)> done;  // the change shows in the index
    std::string undone;                      // the answer when it is taken back
    std::string stands;                      // and when it stands
  } ops[] = {
      {"create_folder", [&] {
         auto item = add_folder(vault_, "N", std::nullopt);
         return item ? Status{} : Status(item.error());
       },
       [&](const Index& l) { return folder_named(l, "N") != nullptr; }, io, "null"},
      {"rename_folder", [&] { return set_folder_name(vault_, a, "R"); },
       [&](const Index& l) { return folder_named(l, "R") != nullptr; }, io, "null"},
      {"delete_folder", [&] { return remove_folder(vault_, b); },
       [&](const Index& l) { return folder_named(l, "B") == nullptr; }, io, "null"},
      {"move_items", [&] { return move_to_folder(vault_, {f}, {}, b); },
       [&](const Index& l) { return file_named(l, "f.txt")->folder == b; }, io, "null"},
      // Not done while the original cannot go: the file is then in both places.
      {"hide_file", [&] {
         auto item = protect_file(vault_, (scratch_ / "g.txt").string(), a);
         return item ? Status{} : Status(item.error());
       },
       [&](const Index& l) { return file_named(l, "g.txt") != nullptr; }, io, io},
      // Done once the file is at its destination; the vault keeps it as well
      // while its removal is not on the disk.
      {"restore_file to a new file", [&] { return restore_entry(vault_, f, fresh_dest.string()); },
       [&](const Index& l) { return file_named(l, "f.txt") == nullptr; }, "null", "null"},
      {"restore_file over a file", [&] { return restore_entry(vault_, f, old_dest.string()); },
       [&](const Index& l) { return file_named(l, "f.txt") == nullptr; }, "null", "null"},
  };
  for (const Row& row : rows) {
    for (const Op& op : ops) {
      SCOPED_TRACE(std::string(op.name) + " with " + row.fault);
      SetUp();
      auto made_a = add_folder(vault_, "A", std::nullopt);
      auto made_b = add_folder(vault_, "B", std::nullopt);
      ASSERT_TRUE(made_a && made_b);
      a = made_a->id;
      b = made_b->id;
      f = hide_bytes(hidden, "f.txt", a).id;
      write_bytes(scratch_ / "g.txt", other);
      write_bytes(old_dest, other);

      const unsigned long before = shim_failures();
      Status got;
      {
        Fault injected(row.fault);
        got = op.run();
      }
      EXPECT_GT(shim_failures(), before);
      EXPECT_EQ(answer_of(got), row.stands ? op.stands : op.undone);
      // What unlock would read: index.bw opened with the master key.
      const Index& in_memory = uv().current_index;
      const Index on_disk = stored_index();
      EXPECT_EQ(op.done(in_memory), row.stands);
      EXPECT_EQ(shown(in_memory), shown(on_disk));
      for (const Entry& e : on_disk.entries) EXPECT_TRUE(fs::exists(blob_path(vault_.vault_dir, e.id)));

      // Whichever index a power loss brings back, its files are there: the
      // blobs stay, the new one included, and so do the originals.
      const bool hiding = op.name == std::string("hide_file");
      EXPECT_EQ(names_in(files_dir()).size(), hiding ? 2u : 1u);
      EXPECT_EQ(read_bytes(scratch_ / "g.txt"), other);
      const bool fresh = op.name == std::string("restore_file to a new file");
      const bool over = op.name == std::string("restore_file over a file");
      EXPECT_EQ(fs::exists(fresh_dest), fresh);
      if (fresh) {
        EXPECT_EQ(read_bytes(fresh_dest), hidden);
      }
      EXPECT_EQ(read_bytes(old_dest), over ? hidden : other);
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
  // The index's flush, the header's, and the header's directory not opened;
  // the vault directory's first flush is the one that `files` was made in.
  int n = 0;
  for (const std::string fault : {"fsync:/vault:1", "fsync:/vault:2", "open_read=EACCES:/vault:2"}) {
    SCOPED_TRACE(fault);
    Vault fresh;
    fresh.vault_dir = scratch_ / std::to_string(n++) / "vault";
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
    Fault injected("fsync:/vault:2;unlink:/vault.json");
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
