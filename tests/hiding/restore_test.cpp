// Restoring and opening hidden files: the bytes back, the temporary files, every failure.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "support.h"
#include "vault/folders.h"
#include "vault/hide.h"
#include "vault/restore.h"
#include "vault/stream.h"
#include "vault/vault.h"

namespace bw::test {
namespace {

using RestoreTest = VaultTest;

TEST_F(RestoreTest, OpenAndRestoreGiveBackExactlyTheHiddenBytes) {
  const std::size_t mib = 1 << 20;
  // The sizes are empty, one byte, one below, at and one above a mebibyte, and several mebibytes
  // with an uneven tail.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, mib - 1, mib, mib + 1, 3 * mib + 12345}) {
    SCOPED_TRACE(size);
    const auto bytes = pattern(size, static_cast<std::uint32_t>(size));
    FileItem item = hide_bytes(bytes, "f" + std::to_string(size) + ".bin");
    // Opening comes first because it decrypts to a copy without taking the entry out, so the
    // restore below still finds it.
    auto copy = extract_to_temp(vault_, item.id);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->filename(), "f" + std::to_string(size) + ".bin");
    EXPECT_EQ(read_bytes(*copy), bytes);

    // A thumbnail file and a cache slot are planted so that the restore can be seen to drop both.
    write_bytes(thumb_path(vault_.vault_dir, item.id), {1, 2, 3});
    uv().thumb_cache[item.id] = {};
    const fs::path dest = scratch_ / ("out" + std::to_string(size));
    ASSERT_TRUE(restore_entry(vault_, item.id, dest.string()));
    EXPECT_EQ(read_bytes(dest), bytes);
    // A successful restore takes the entry out of memory and the cache, and deletes the blob and
    // the thumbnail from the disk.
    EXPECT_FALSE(entry_position(uv().current_index.entries, item.id));
    EXPECT_FALSE(uv().thumb_cache.contains(item.id));
    EXPECT_FALSE(fs::exists(blob_path(vault_.vault_dir, item.id)));
    EXPECT_FALSE(fs::exists(thumb_path(vault_.vault_dir, item.id)));
  }
  // After six restores the saved index is empty as well, so each removal reached index.bw and not
  // only memory.
  EXPECT_TRUE(stored_index().entries.empty());
}

TEST_F(RestoreTest, ReplacesAnExistingFileAndLeavesNoTemporaryFile) {
  FileItem item = hide_bytes(pattern(5000), "a.txt");
  write_bytes(scratch_ / "dest.txt", pattern(10, 9));
  ASSERT_TRUE(restore_entry(vault_, item.id, (scratch_ / "dest.txt").string()));
  EXPECT_EQ(read_bytes(scratch_ / "dest.txt"), pattern(5000));
  // The hidden bytes replace the ten old ones, and no temporary file is left beside dest.txt.
  EXPECT_EQ(names_in(scratch_), std::vector<std::string>{"dest.txt"});
}

TEST_F(RestoreTest, BareNameGoesToTheCurrentDirectory) {
  FileItem item = hide_bytes(pattern(10), "a.txt");
  fs::path cwd = fs::current_path();
  // The working directory is put back before anything is asserted, so a failure here cannot leave
  // later tests running inside scratch_.
  fs::current_path(scratch_);
  Status done = restore_entry(vault_, item.id, "back.txt");
  fs::current_path(cwd);
  ASSERT_TRUE(done);
  EXPECT_EQ(read_bytes(scratch_ / "back.txt"), pattern(10));
}

// Failures before the rename: the destination keeps its old contents, the
// entry stays, and no temporary file is left beside the destination.
TEST_F(RestoreTest, FailuresLeaveTheDestinationAndTheVaultAlone) {
  // Three mebibytes, so the bit flipped at the two-mebibyte offset lies well inside the blob,
  // after data that could already have been written to the destination.
  FileItem item = hide_bytes(pattern(3 * 1024 * 1024), "a.txt");
  const fs::path blob = blob_path(vault_.vault_dir, item.id);
  // Each case starts by writing the intact blob back, so a blob damaged or removed by one case
  // does not carry over to the next.
  const auto good_blob = read_bytes(blob);
  fs::create_directories(scratch_ / "out" / "adir");
  const fs::path dest = scratch_ / "out" / "dest.txt";
  write_bytes(dest, {7, 7, 7});

  auto damaged = good_blob;
  // Flipping a single bit must be caught when the blob is opened, and reported as blob_corrupt
  // rather than as an I/O failure.
  damaged[2 * 1024 * 1024] ^= 1;
  struct Case {
    const char* what;
    fs::path dest;
    std::string fault;
    std::vector<std::uint8_t> blob;  // empty: the blob is missing
    Error error;
  } cases[] = {
      {"damaged blob", dest, "", damaged, Error::blob_corrupt},
      {"missing blob", dest, "", {}, Error::blob_missing},
      {"full disk", dest, "write:.bwpart", good_blob, Error::io},
      {"full disk after two segments", dest, "write:.bwpart:2", good_blob, Error::io},
      {"flush to disk", dest, "fsync:.bwpart", good_blob, Error::io},
      {"destination is a directory", scratch_ / "out" / "adir", "", good_blob, Error::cant_save},
      {"no such directory", scratch_ / "nowhere" / "x.txt", "", good_blob, Error::cant_save},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.blob.empty()) fs::remove(blob); else write_bytes(blob, c.blob);
    Status got;
    {
      // The fault's scope ends before the assertions, so the file reads below are not failed by
      // the shim.
      Fault fault(c.fault);
      got = restore_entry(vault_, item.id, c.dest.string());
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
    EXPECT_EQ(read_bytes(dest), (std::vector<std::uint8_t>{7, 7, 7}));
    // names_in sorts its result, so "adir" comes before "dest.txt". Any temporary file left in
    // this directory would show up here.
    EXPECT_EQ(names_in(scratch_ / "out"), (std::vector<std::string>{"adir", "dest.txt"}));
    EXPECT_TRUE(fs::is_empty(scratch_ / "out" / "adir"));
    EXPECT_TRUE(entry_position(uv().current_index.entries, item.id));
  }
  // An id missing from the index fails with not_found.
  EXPECT_EQ(restore_entry(vault_, "0123456789abcdef0123456789abcdef", dest.string()).error(), Error::not_found);
}

// A destination in the vault's own directories would replace the header or a
// blob, or vanish with the decrypted copies at the next lock.
TEST_F(RestoreTest, DestinationInsideTheVaultIsRefused) {
  FileItem item = hide_bytes(pattern(10), "a.txt");
  FileItem other = hide_bytes(pattern(20), "b.txt");
  // temp_dir is created so that the fourth destination's directory exists. Otherwise its refusal
  // could be the cant_save of a missing directory.
  fs::create_directories(vault_.temp_dir);
  // The link makes the third destination name the header by another spelling. A purely textual
  // check like path_inside's would not see it as inside the vault.
  fs::create_directory_symlink(vault_.vault_dir, scratch_ / "v");
  const auto header = read_bytes(vault_.vault_dir / "vault.json");
  const auto other_blob = read_bytes(blob_path(vault_.vault_dir, other.id));
  for (const fs::path& dest : {vault_.vault_dir / "vault.json", blob_path(vault_.vault_dir, other.id),
                               scratch_ / "v" / "vault.json", vault_.temp_dir / "a.txt"}) {
    auto got = restore_entry(vault_, item.id, dest.string());
    ASSERT_FALSE(got) << dest;
    EXPECT_EQ(got.error(), Error::bad_dest) << dest;
  }
  EXPECT_EQ(read_bytes(vault_.vault_dir / "vault.json"), header);
  EXPECT_EQ(read_bytes(blob_path(vault_.vault_dir, other.id)), other_blob);
  EXPECT_TRUE(entry_position(uv().current_index.entries, item.id));
  // Nothing was written into temp_dir, not even a temporary file.
  EXPECT_TRUE(names_in(vault_.temp_dir).empty());
}

TEST_F(RestoreTest, DamagedFileKeyIsReported) {
  FileItem item = hide_bytes(pattern(10), "a.txt");
  // The newest entry is the one just hidden. Its key is made unreadable while the blob stays
  // intact.
  uv().current_index.entries.back().key.assign("not base64!");
  auto got = restore_entry(vault_, item.id, (scratch_ / "x").string());
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error() == Error::corrupt || got.error() == Error::index_corrupt) << error_key(got.error());
  EXPECT_FALSE(extract_to_temp(vault_, item.id));
  // scratch_ is empty because hiding removed a.txt, and the failed restore left neither x nor a
  // temporary file.
  EXPECT_EQ(names_in(scratch_), std::vector<std::string>{});
}

// When the restored file's name cannot be forced to the disk or the index
// cannot be saved without the entry, the restore has still succeeded: the file
// stays at its destination, and also in the vault, in its place.
TEST_F(RestoreTest, FileStaysInTheVaultWhenItCannotBeTakenOut) {
  FileItem first = hide_bytes(pattern(10, 1), "1.txt");
  FileItem item = hide_bytes(pattern(20, 2), "2.txt");
  // Three entries, so the test can check that the restored one keeps its place in the middle.
  FileItem last = hide_bytes(pattern(30, 3), "3.txt");
  write_bytes(thumb_path(vault_.vault_dir, item.id), {1, 2, 3});
  const std::string scratch_name = "/" + scratch_.filename().string();
  const std::string vault_name = "/" + vault_.vault_dir.filename().string();
  // Each fault strikes after the decrypted file is already at its destination. The faults target
  // saving the index without the entry, or forcing the destination's directory entry to the disk.
  const std::string faults[] = {
      "write:/index.tmp",                    // the index not written
      "rename:/index.bw",                    // nor put in place
      "fsync:" + vault_name,                 // nor its name forced to the disk
      "fsync:" + scratch_name,               // the destination's name not forced
      "open_read=EACCES:" + scratch_name,    // nor its directory opened
  };
  int n = 0;
  for (const std::string& fault : faults) {
    for (bool replaces : {false, true}) {
      SCOPED_TRACE(fault + (replaces ? ", replacing a file" : ", a new file"));
      // n gives each run a destination of its own, so that the replacing runs start from a real
      // old file.
      const fs::path dest = scratch_ / ("dest-" + std::to_string(n++));
      if (replaces) write_bytes(dest, {7, 7, 7});
      // The shim's failure count is read before and after, which proves the fault actually fired
      // during this restore.
      const unsigned long before = shim_failures();
      Status got;
      {
        Fault f(fault);
        got = restore_entry(vault_, item.id, dest.string());
      }
      EXPECT_GT(shim_failures(), before);
      EXPECT_TRUE(got);
      EXPECT_EQ(read_bytes(dest), pattern(20, 2));
      // Both the index in memory and the one on the disk still hold all three entries, in the same
      // order.
      for (const Index& index : {clone_index(uv().current_index), stored_index()}) {
        ASSERT_EQ(index.entries.size(), 3u);
        EXPECT_EQ(index.entries[0].id, first.id);
        EXPECT_EQ(index.entries[1].id, item.id);
        EXPECT_EQ(index.entries[2].id, last.id);
      }
      EXPECT_TRUE(fs::exists(blob_path(vault_.vault_dir, item.id)));
      EXPECT_TRUE(fs::exists(thumb_path(vault_.vault_dir, item.id)));
    }
  }
  // Once no fault is injected, the same entry restores normally and is removed from the index and
  // the disk.
  EXPECT_TRUE(restore_entry(vault_, item.id, (scratch_ / "at-last").string()));
  EXPECT_EQ(read_bytes(scratch_ / "at-last"), pattern(20, 2));
  EXPECT_EQ(stored_index().entries.size(), 2u);
  EXPECT_FALSE(fs::exists(blob_path(vault_.vault_dir, item.id)));
  EXPECT_FALSE(fs::exists(thumb_path(vault_.vault_dir, item.id)));
}

TEST_F(RestoreTest, EachOpenMakesItsOwnCopyAndLockRemovesThemAll) {
  FileItem item = hide_bytes(pattern(100), "doc.txt");
  auto a = extract_to_temp(vault_, item.id);
  auto b = extract_to_temp(vault_, item.id);
  ASSERT_TRUE(a && b);
  // Each copy gets its own subdirectory directly under temp_dir, so two opens of one file do not
  // collide.
  EXPECT_NE(a->parent_path(), b->parent_path());
  EXPECT_EQ(a->parent_path().parent_path(), vault_.temp_dir);
  EXPECT_EQ(names_in(vault_.temp_dir).size(), 2u);
  EXPECT_TRUE(entry_position(uv().current_index.entries, item.id));
  // lstat is used so that the mode read is that of temp_dir itself, even if a link stood in its
  // place.
  struct stat st {};
  ASSERT_EQ(::lstat(vault_.temp_dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Locking deletes temp_dir with every decrypted copy in it.
  lock_vault(vault_);
  EXPECT_FALSE(fs::exists(vault_.temp_dir));
}

TEST_F(RestoreTest, OpenFailuresLeaveNoCopyBehind) {
  FileItem item = hide_bytes(pattern(100), "doc.txt");
  fs::remove(blob_path(vault_.vault_dir, item.id));
  EXPECT_EQ(extract_to_temp(vault_, item.id).error(), Error::blob_missing);
  EXPECT_TRUE(names_in(vault_.temp_dir).empty());

  FileItem big = hide_bytes(pattern(2 << 20), "big.txt");
  {
    // The fault matches the copy's own path, which ends in "/big.txt", simulating a full disk
    // partway through the 2 MiB write.
    Fault fault("write:/big.txt");  // a full disk under temp_dir
    EXPECT_EQ(extract_to_temp(vault_, big.id).error(), Error::io);
  }
  EXPECT_TRUE(names_in(vault_.temp_dir).empty());

  FileItem odd = hide_bytes(pattern(5), "odd.txt");
  // A stored name whose last component is ".." cannot name a file, so opening it is refused with
  // bad_name.
  uv().current_index.entries.back().name.assign("dir/..");
  EXPECT_EQ(extract_to_temp(vault_, odd.id).error(), Error::bad_name);
  uv().current_index.entries.back().name.assign("some/dir/inner.txt");
  auto inner = extract_to_temp(vault_, odd.id);
  ASSERT_TRUE(inner);
  // Only the last component of a stored name is used, so no directories are created inside the
  // copy's subdirectory.
  EXPECT_EQ(inner->filename(), "inner.txt");
  EXPECT_EQ(inner->parent_path().parent_path(), vault_.temp_dir);
  EXPECT_EQ(extract_to_temp(vault_, "missing").error(), Error::not_found);
}

// The directory for decrypted copies must be ours alone: a link or a file in
// its place is never written through, and loose permissions are tightened.
TEST_F(RestoreTest, CopiesGoOnlyIntoAPrivateDirectory) {
  FileItem item = hide_bytes(pattern(100), "doc.txt");
  fs::create_directories(scratch_ / "elsewhere");
  fs::remove_all(vault_.temp_dir);
  // With a link in temp_dir's place, opening must fail with io and write nothing into the link's
  // target.
  fs::create_directory_symlink(scratch_ / "elsewhere", vault_.temp_dir);
  EXPECT_EQ(extract_to_temp(vault_, item.id).error(), Error::io);
  EXPECT_TRUE(fs::is_empty(scratch_ / "elsewhere"));

  fs::remove(vault_.temp_dir);
  write_bytes(vault_.temp_dir, {1});
  EXPECT_EQ(extract_to_temp(vault_, item.id).error(), Error::io);

  fs::remove(vault_.temp_dir);
  ASSERT_EQ(::mkdir(vault_.temp_dir.c_str(), 0755), 0);
  // The mode is set with chmod as well, because mkdir's mode is reduced by the umask.
  ASSERT_EQ(::chmod(vault_.temp_dir.c_str(), 0755), 0);
  ASSERT_TRUE(extract_to_temp(vault_, item.id));
  struct stat st {};
  ASSERT_EQ(::lstat(vault_.temp_dir.c_str(), &st), 0);
  // After a successful open, the loose 0755 directory has been tightened to 0700.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace bw::test

namespace bw::test {
namespace {

bool hex32(std::string_view s) {
  // This is the form of an entry id: exactly 32 lowercase hex characters.
  return s.size() == 32 && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The temporary names, seen by keeping the files a failed step would delete:
// "{id}.part" in `files` for a hiding, ".{fresh id}.bwpart" beside the
// destination for a restore.
TEST_F(RestoreTest, TemporaryFilesLieBesideTheirTargets) {
  write_bytes(scratch_ / "src.bin", pattern(100));
  {
    // The rename fails, and the cleanup unlink fails too, so the partial file the hiding would
    // delete is kept for inspection.
    Fault fault("rename:.part;unlink:.part");
    EXPECT_EQ(protect_file(vault_, (scratch_ / "src.bin").string(), std::nullopt).error(), Error::io);
  }
  auto parts = names_in(files_dir());
  ASSERT_EQ(parts.size(), 1u);
  // The partial file is named by the new entry's 32-character id, followed by ".part".
  EXPECT_TRUE(parts[0].ends_with(".part") && hex32(std::string_view(parts[0]).substr(0, 32))) << parts[0];
  fs::remove(files_dir() / parts[0]);

  FileItem item = hide_bytes(pattern(100), "a.txt");
  fs::create_directories(scratch_ / "out");
  {
    // The rename onto the destination fails, so the restore answers cant_save, and the temporary
    // file survives its failed unlink.
    Fault fault("rename:/out/dest.txt;unlink:.bwpart");
    EXPECT_EQ(restore_entry(vault_, item.id, (scratch_ / "out" / "dest.txt").string()).error(), Error::cant_save);
  }
  auto left = names_in(scratch_ / "out");
  ASSERT_EQ(left.size(), 1u);
  const std::string& t = left[0];
  // 1 + 32 + 7 is a leading dot, 32 hex characters and ".bwpart". The id is freshly made, not the
  // entry's own.
  EXPECT_TRUE(t.size() == 1 + 32 + 7 && t[0] == '.' && hex32(std::string_view(t).substr(1, 32)) &&
              t.ends_with(".bwpart") && t.substr(1, 32) != item.id)
      << t;
  // The temporary file already held the whole decrypted content before the rename was attempted.
  EXPECT_EQ(read_bytes(scratch_ / "out" / t), pattern(100));
}

}  // namespace
}  // namespace bw::test
