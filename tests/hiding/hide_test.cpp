// Inspecting and hiding files: the answers by kind of path, the new entry, and every rollback.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <unistd.h>

#include "support.h"
#include "vault/clock.h"
#include "vault/crypto.h"
#include "vault/folders.h"
#include "vault/hide.h"
#include "vault/restore.h"
#include "vault/vault.h"

namespace bw::test {
namespace {

using HideTest = VaultTest;

bool is_hex_id(const std::string& s) {
  return s.size() == 32 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST_F(HideTest, InspectAnswersByKindAndPlace) {
  // A directory beside the vault whose name starts like it is not inside it.
  fs::path beside = vault_.vault_dir.string() + "2";
  fs::create_directories(beside);
  write_bytes(beside / "x.txt", pattern(5));
  write_bytes(scratch_ / "a.txt", pattern(7));
  fs::create_directories(scratch_ / "dir");
  fs::create_symlink(scratch_ / "a.txt", scratch_ / "link.txt");
  fs::create_directory_symlink(scratch_ / "dir", scratch_ / "dirlink");
  ASSERT_EQ(::mkfifo((scratch_ / "fifo").c_str(), 0600), 0);
  fs::create_directories(vault_.temp_dir / "abc");
  write_bytes(vault_.temp_dir / "abc" / "copy.txt", pattern(3));

  struct Case {
    fs::path path;
    std::optional<Error> error;
    std::string name;
    std::uint64_t size;
  } cases[] = {
      {scratch_ / "a.txt", std::nullopt, "a.txt", 7},
      {scratch_ / "link.txt", std::nullopt, "link.txt", 7},
      {beside / "x.txt", std::nullopt, "x.txt", 5},
      {scratch_ / "missing", Error::not_found, "", 0},
      {scratch_ / "dir", Error::win_folder, "", 0},
      {scratch_ / "dirlink", Error::win_folder, "", 0},
      {"/dev/null", Error::cant_protect, "", 0},
      {scratch_ / "fifo", Error::cant_protect, "", 0},
      {vault_.vault_dir / "vault.json", Error::already, "", 0},
      {vault_.vault_dir / "." / "index.bw", Error::already, "", 0},
      {vault_.temp_dir / "abc" / "copy.txt", Error::already, "", 0},
  };
  for (const auto& c : cases) {
    auto got = inspect_candidate(vault_, c.path.string());
    if (c.error) {
      ASSERT_FALSE(got) << c.path;
      EXPECT_EQ(got.error(), *c.error) << c.path;
    } else {
      ASSERT_TRUE(got) << c.path << ": " << error_text(got.error());
      EXPECT_EQ(got->name, c.name);
      EXPECT_EQ(got->size, c.size);
    }
  }
  EXPECT_EQ(inspect_candidate(vault_, std::string("/etc/passwd\0x", 13)).error(), Error::not_found);
}

// The vault's own files reached another way (a linked directory, a relative
// path, "..") are refused too: hiding one would delete it from the vault.
TEST_F(HideTest, VaultFilesThroughLinksOrRelativePathsAreRefused) {
  fs::create_directory_symlink(vault_.vault_dir, scratch_ / "v");
  const fs::path header = vault_.vault_dir / "vault.json";
  const auto before = read_bytes(header);
  for (const std::string& p : {(scratch_ / "v" / "vault.json").string(),
                               (vault_.vault_dir / ".." / "vault" / "index.bw").string()}) {
    auto got = protect_file(vault_, p, std::nullopt);
    ASSERT_FALSE(got) << p;
    EXPECT_EQ(got.error(), Error::already) << p;
  }
  fs::path cwd = fs::current_path();
  fs::current_path(vault_.vault_dir);
  auto rel = inspect_candidate(vault_, "vault.json");
  fs::current_path(cwd);
  ASSERT_FALSE(rel);
  EXPECT_EQ(rel.error(), Error::already);
  EXPECT_EQ(read_bytes(header), before);
  EXPECT_TRUE(uv().current_index.entries.empty());
}

TEST_F(HideTest, HidesVerifiesRecordsAndDeletesTheOriginal) {
  auto folder = add_folder(vault_, "Docs", std::nullopt);
  ASSERT_TRUE(folder);
  const fs::path src = scratch_ / "report.pdf";
  const auto bytes = pattern(3 * 1024 * 1024 + 17);
  write_bytes(src, bytes);
  struct timespec times[2] = {{1600000000, 0}, {1600000000, 500000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, src.c_str(), times, 0), 0);

  const std::uint64_t before = now_secs();
  auto item = protect_file(vault_, src.string(), folder->id);
  ASSERT_TRUE(item) << error_text(item.error());
  EXPECT_TRUE(is_hex_id(item->id));
  EXPECT_EQ(item->name, "report.pdf");
  EXPECT_EQ(item->size, bytes.size());
  EXPECT_GE(item->added, before);
  EXPECT_LE(item->added, now_secs());
  EXPECT_EQ(item->modified, 1600000000u);
  EXPECT_EQ(item->folder, folder->id);

  EXPECT_FALSE(fs::exists(fs::symlink_status(src)));
  EXPECT_EQ(names_in(files_dir()), std::vector<std::string>{item->id + ".bw"});
  auto listing = listing_of(vault_);
  ASSERT_TRUE(listing);
  ASSERT_EQ(listing->files.size(), 1u);
  EXPECT_EQ(listing->files[0].id, item->id);
  const Entry& entry = uv().current_index.entries.back();
  EXPECT_EQ(entry.key.size(), 44u);

  Index stored = stored_index();
  ASSERT_EQ(stored.entries.size(), 1u);
  EXPECT_EQ(stored.entries[0].id, item->id);
  EXPECT_EQ(stored.entries[0].key, entry.key);

  auto copy = extract_to_temp(vault_, item->id);
  ASSERT_TRUE(copy);
  EXPECT_EQ(read_bytes(*copy), bytes);
}

TEST_F(HideTest, EmptyFileGivesTheSmallestBlob) {
  FileItem item = hide_bytes({}, "empty");
  EXPECT_EQ(item.size, 0u);
  EXPECT_EQ(fs::file_size(files_dir() / (item.id + ".bw")), 27u);
  EXPECT_FALSE(fs::exists(scratch_ / "empty"));
}

TEST_F(HideTest, LinkIsHiddenWithTheTargetsBytesAndOnlyTheLinkGoes) {
  const auto bytes = pattern(1000);
  write_bytes(scratch_ / "target.bin", bytes);
  fs::create_symlink(scratch_ / "target.bin", scratch_ / "alias.bin");
  auto item = protect_file(vault_, (scratch_ / "alias.bin").string(), std::nullopt);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->name, "alias.bin");
  EXPECT_EQ(item->size, bytes.size());
  EXPECT_FALSE(fs::exists(fs::symlink_status(scratch_ / "alias.bin")));
  EXPECT_EQ(read_bytes(scratch_ / "target.bin"), bytes);
  EXPECT_EQ(read_bytes(*extract_to_temp(vault_, item->id)), bytes);
}

TEST_F(HideTest, TargetFolderMustExistButTheCandidateIsCheckedFirst) {
  write_bytes(scratch_ / "a.txt", pattern(10));
  auto gone = protect_file(vault_, (scratch_ / "a.txt").string(), std::string("0123456789abcdef0123456789abcdef"));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), Error::target_gone);
  EXPECT_TRUE(fs::exists(scratch_ / "a.txt"));
  EXPECT_TRUE(names_in(files_dir()).empty());
  auto dir = protect_file(vault_, scratch_.string(), std::string("nope"));
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error(), Error::win_folder);
}

TEST_F(HideTest, SameFileTwiceGivesTwoEntries) {
  const auto bytes = pattern(100);
  FileItem a = hide_bytes(bytes, "same.txt");
  FileItem b = hide_bytes(bytes, "same.txt");
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(uv().current_index.entries.size(), 2u);
  EXPECT_EQ(names_in(files_dir()).size(), 2u);
  EXPECT_NE(read_bytes(files_dir() / (a.id + ".bw")), read_bytes(files_dir() / (b.id + ".bw")));
}

// Every failure before the deletion leaves the original and the vault as
// they were; the stored index is untouched byte for byte.
TEST_F(HideTest, FailuresLeaveTheOriginalAndTheVaultAsTheyWere) {
  struct Case {
    std::string fault;
    Error error;
  } cases[] = {
      {"open_read:/orig.bin", Error::cant_read},
      {"write:.part", Error::io},             // a full disk
      {"write:.part:12", Error::io},          // ... found in the middle of the second segment
      {"fsync:.part", Error::io},             // forcing the temporary blob to the disk
      {"open_read:.part", Error::blob_missing},  // the verification pass
      {"rename:.part", Error::io},
      {"fsync:/files", Error::io},            // the blob's new name to the disk
      {"rename:/index.bw", Error::io},        // the index save
      // A failed digest step must never pass for a match.
      {"digest:init", Error::protect_fail},
      {"digest:update", Error::protect_fail},
      {"digest:final", Error::protect_fail},
      {"digest:final:1", Error::validate},    // the verification pass's
  };
  const fs::path src = scratch_ / "orig.bin";
  const auto bytes = pattern(2 * 1024 * 1024 + 3);
  write_bytes(src, bytes);
  const auto index_before = read_bytes(vault_.vault_dir / "index.bw");
  for (const auto& c : cases) {
    Result<FileItem> got = Error::io;
    {
      Fault fault(c.fault);
      got = protect_file(vault_, src.string(), std::nullopt);
    }
    ASSERT_FALSE(got) << c.fault;
    EXPECT_EQ(got.error(), c.error) << c.fault;
    EXPECT_EQ(read_bytes(src), bytes) << c.fault;
    EXPECT_TRUE(uv().current_index.entries.empty()) << c.fault;
    EXPECT_EQ(read_bytes(vault_.vault_dir / "index.bw"), index_before) << c.fault;
    EXPECT_TRUE(names_in(files_dir()).empty()) << c.fault;
  }
}

// Failures after the index listing the file was saved: the entry is taken out
// and saved again before the blob goes. After a failed flush of the vault
// directory the index with the entry may still come back after a power loss,
// whatever the next flush reports, and the blob stays for it.
TEST_F(HideTest, FailuresAfterTheSaveAreUndoneOnDiskToo) {
  const std::string vault_name = "/" + vault_.vault_dir.filename().string();
  struct Case {
    std::string fault;
    Error error;
    bool blob_kept;
  } cases[] = {
      {"fsync:" + vault_name + ":0:1", Error::io, true},  // the index's new name to the disk, once
      {"unlink:/orig.bin", Error::cant_remove, false},
  };
  const fs::path src = scratch_ / "orig.bin";
  const auto bytes = pattern(5000);
  write_bytes(src, bytes);
  for (const auto& c : cases) {
    const std::size_t blobs_before = names_in(files_dir()).size();
    Result<FileItem> got = Error::io;
    {
      Fault fault(c.fault);
      got = protect_file(vault_, src.string(), std::nullopt);
    }
    ASSERT_FALSE(got) << c.fault;
    EXPECT_EQ(got.error(), c.error) << c.fault;
    EXPECT_EQ(read_bytes(src), bytes) << c.fault;
    EXPECT_TRUE(uv().current_index.entries.empty()) << c.fault;
    EXPECT_EQ(names_in(files_dir()).size(), blobs_before + c.blob_kept) << c.fault;
    EXPECT_TRUE(stored_index().entries.empty()) << c.fault;
  }
}

// When taking the entry out again cannot be saved either (the original could
// not be deleted, or the index with the entry could neither be forced to the
// disk nor replaced), the vault keeps the file as the disk does: listed, with
// its blob, and the original stays as it was.
TEST_F(HideTest, EntryStaysWhenItCannotBeTakenOutAgain) {
  const std::string vault_name = "/" + vault_.vault_dir.filename().string();
  struct Case {
    std::string fault;
    Error error;
  } cases[] = {
      {"unlink:/orig.bin;rename:/index.bw:1", Error::cant_remove},
      {"fsync:" + vault_name + ";rename:/index.bw:1", Error::io},
  };
  const fs::path src = scratch_ / "orig.bin";
  const auto bytes = pattern(4000);
  write_bytes(src, bytes);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    Result<FileItem> got = Error::io;
    {
      Fault fault(c.fault);
      got = protect_file(vault_, src.string(), std::nullopt);
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
    EXPECT_EQ(read_bytes(src), bytes);
    ASSERT_EQ(uv().current_index.entries.size(), 1u);
    Index stored = stored_index();
    ASSERT_EQ(stored.entries.size(), 1u);
    EXPECT_EQ(stored.entries[0].id, uv().current_index.entries[0].id);
    EXPECT_TRUE(fs::exists(files_dir() / (stored.entries[0].id + ".bw")));

    uv().current_index.entries.clear();
    ASSERT_TRUE(save_index(vault_));
    for (const auto& name : names_in(files_dir())) fs::remove(files_dir() / name);
  }
}

// The original goes only when the path still names the very file that was
// read, unchanged and read whole. Otherwise it stays as it now is, and the
// vault keeps nothing of it.
TEST_F(HideTest, OnlyTheFileThatWasReadIsDeleted) {
  const fs::path src = scratch_ / "orig.bin";
  const auto bytes = pattern(300 * 1024);
  const auto newer = pattern(1000, 5);
  auto grown = bytes;
  grown.insert(grown.end(), 4096, '!');
  auto poked = bytes;
  poked[0] = '!';
  struct Case {
    std::string tamper;
    std::vector<std::uint8_t> after;
  } cases[] = {
      {"read:/orig.bin:rename", newer},  // an editor saves over it while it is read
      {"read:/orig.bin:grow", grown},
      {"read:/orig.bin:shrink", {bytes[0]}},
      {"read:/orig.bin:poke", poked},    // same size, new modification time
      {"close:/orig.bin:grow", grown},   // appended once it was read
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tamper);
    write_bytes(src, bytes);
    struct timespec old_times[2] = {{1600000000, 0}, {1600000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, src.c_str(), old_times, 0), 0);
    write_bytes(scratch_ / "orig.bin.new", newer);
    Result<FileItem> got = Error::io;
    {
      Tamper tamper(c.tamper);
      got = protect_file(vault_, src.string(), std::nullopt);
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), Error::cant_remove);
    EXPECT_EQ(read_bytes(src), c.after);
    EXPECT_TRUE(uv().current_index.entries.empty());
    EXPECT_TRUE(stored_index().entries.empty());
    EXPECT_TRUE(names_in(files_dir()).empty());
  }
}

// A FIFO put in the file's place after the check is refused at once; it is
// never waited on (a writer is let in after a while only so that a blocked
// call cannot hang the test).
TEST_F(HideTest, FifoSwappedInIsRefusedWithoutWaiting) {
  const fs::path src = scratch_ / "orig.bin";
  write_bytes(src, pattern(100));
  Result<FileItem> got = Error::io;
  {
    Tamper tamper("open:/orig.bin:fifo");
    auto call = std::async(std::launch::async, [&] { return protect_file(vault_, src.string(), std::nullopt); });
    if (call.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "hiding waits on the FIFO";
      ::close(::open(src.c_str(), O_WRONLY | O_NONBLOCK));
    }
    got = call.get();
  }
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), Error::cant_protect);
  struct stat st {};
  ASSERT_EQ(::lstat(src.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_TRUE(uv().current_index.entries.empty());
  EXPECT_TRUE(stored_index().entries.empty());
  EXPECT_TRUE(names_in(files_dir()).empty());
}

// Every operation refuses a locked vault; the checks that come first still
// answer first.
TEST_F(HideTest, LockedVaultRefusesEveryOperation) {
  FileItem item = hide_bytes(pattern(10), "a.txt");
  lock_vault(vault_);
  EXPECT_FALSE(fs::exists(vault_.temp_dir));
  write_bytes(scratch_ / "b.txt", pattern(10));
  EXPECT_EQ(inspect_candidate(vault_, (scratch_ / "nope").string()).error(), Error::locked);
  EXPECT_EQ(protect_file(vault_, (scratch_ / "b.txt").string(), std::nullopt).error(), Error::locked);
  EXPECT_TRUE(fs::exists(scratch_ / "b.txt"));
  EXPECT_EQ(listing_of(vault_).error(), Error::locked);
  EXPECT_EQ(add_folder(vault_, "x", std::nullopt).error(), Error::locked);
  EXPECT_EQ(add_folder(vault_, " \t\u00a0\u3000", std::nullopt).error(), Error::name_empty);
  EXPECT_EQ(add_folder(vault_, std::string(121, 'x'), std::nullopt).error(), Error::name_long);
  EXPECT_EQ(set_folder_name(vault_, "id", "x").error(), Error::locked);
  EXPECT_EQ(set_folder_name(vault_, "id", "  ").error(), Error::name_empty);
  EXPECT_EQ(remove_folder(vault_, "id").error(), Error::locked);
  EXPECT_EQ(move_to_folder(vault_, {}, {}, std::nullopt).error(), Error::locked);
  EXPECT_EQ(restore_entry(vault_, item.id, (scratch_ / "r").string()).error(), Error::locked);
  EXPECT_EQ(restore_entry(vault_, item.id, "").error(), Error::bad_dest);
  EXPECT_EQ(restore_entry(vault_, item.id, "/").error(), Error::bad_dest);
  EXPECT_EQ(extract_to_temp(vault_, item.id).error(), Error::locked);
  EXPECT_TRUE(names_in(scratch_) == std::vector<std::string>{"b.txt"});
}

}  // namespace
}  // namespace bw::test
