// The directories the engine makes (the application's data directory, the
// vault directory, `files`) reach the disk before anything in them is relied
// on: each one's parent is forced before the operation that made it answers,
// and when that flush fails the operation answers the input/output sentence.
#include <gtest/gtest.h>

#include <algorithm>

#include "support.h"
#include "vault/hide.h"
#include "vault/vault.h"

namespace bw::test {
namespace {

using MadeDirsTest = VaultTest;

const std::string& io_text() {
  static const std::string text(error_text(Error::io));
  return text;
}

// Flushes are recorded by the descriptor's real path, mkdir by the path given.
std::string real(const fs::path& p) { return fs::weakly_canonical(p).string(); }

// The directories a trace made, in order, as real paths.
std::vector<std::string> made_in(const std::vector<std::string>& trace) {
  std::vector<std::string> out;
  for (const auto& line : trace)
    if (line.rfind("mkdir ", 0) == 0) out.push_back(real(line.substr(6)));
  return out;
}

// Every directory made in `trace` has its parent forced after its mkdir.
void expect_parents_forced(const std::vector<std::string>& trace) {
  for (std::size_t i = 0; i < trace.size(); ++i) {
    if (trace[i].rfind("mkdir ", 0) != 0) continue;
    const std::string parent = real(fs::path(trace[i].substr(6)).parent_path());
    const bool forced =
        std::find(trace.begin() + static_cast<std::ptrdiff_t>(i) + 1, trace.end(), "fsync " + parent) != trace.end();
    EXPECT_TRUE(forced) << trace[i] << ": its parent is never forced afterwards";
  }
}

std::size_t count_of(const std::vector<std::string>& trace, const std::string& line) {
  return static_cast<std::size_t>(std::count(trace.begin(), trace.end(), line));
}

// A new user's first steps: the vault made where nothing of it exists yet,
// then the first file hidden into it.
TEST_F(MadeDirsTest, CreateAndFirstHideForceEveryMadeDirectory) {
  const fs::path base = fs::canonical(scratch_);
  const fs::path share = base / "share", app = share / "com.burrowwarden.app";
  Vault fresh;
  fresh.vault_dir = app / "vault";
  fresh.temp_dir = base / "tmp";

  std::vector<std::string> create;
  {
    Trace trace("create");
    ASSERT_TRUE(init_vault(fresh, SecretString(kVaultKey)));
    create = trace.lines();
  }
  EXPECT_EQ(made_in(create),
            (std::vector<std::string>{share.string(), app.string(), fresh.vault_dir.string(),
                                      (fresh.vault_dir / "files").string()}));
  expect_parents_forced(create);
  // Each parent of a made directory once; the directory that was there already
  // costs nothing.
  for (const fs::path& dir : {base, share, app}) EXPECT_EQ(count_of(create, "fsync " + dir.string()), 1u) << dir;
  EXPECT_EQ(count_of(create, "fsync " + base.parent_path().string()), 0u);

  const fs::path original = base / "first.txt";
  write_bytes(original, pattern(3000, 2));
  std::vector<std::string> hide;
  {
    Trace trace("first hide");
    ASSERT_TRUE(protect_file(fresh, original.string(), std::nullopt));
    hide = trace.lines();
  }
  EXPECT_EQ(count_of(hide, "unlink " + original.string()), 1u);
  EXPECT_TRUE(made_in(hide).empty());
  for (const fs::path& dir : {base, share, app}) EXPECT_EQ(count_of(hide, "fsync " + dir.string()), 0u) << dir;
  lock_vault(fresh);
}

// A failed parent flush while creating: the input/output sentence, the vault
// locked and no header or index; the directories made so far stay.
TEST_F(MadeDirsTest, CreationWhoseParentFlushFailsLeavesNoVault) {
  const fs::path base = fs::canonical(scratch_);
  for (std::size_t failing = 0; failing < 4; ++failing) {
    // Made by the creation: all of the chain but its first, which is there.
    const fs::path top = base / ("row" + std::to_string(failing));
    const fs::path chain[] = {base, top, top / "app", top / "app" / "vault", top / "app" / "vault" / "files"};
    SCOPED_TRACE(chain[failing].string());
    Vault fresh;
    fresh.vault_dir = chain[3];
    fresh.temp_dir = base / "tmp";

    const unsigned long before = shim_failures();
    Status got;
    {
      Fault injected("fsync:" + chain[failing].string() + ":0:1");
      got = init_vault(fresh, SecretString(kVaultKey));
    }
    EXPECT_GT(shim_failures(), before);
    ASSERT_FALSE(got);
    EXPECT_EQ(error_text(got.error()), io_text());
    EXPECT_FALSE(fresh.unlocked_vault);
    EXPECT_TRUE(fs::is_directory(chain[failing + 1]));
    const auto left = names_in(fresh.vault_dir);
    EXPECT_TRUE(left.empty() || left == std::vector<std::string>{"files"}) << left.size();
    Status unlocked = unlock_vault(fresh, SecretString(kVaultKey));
    ASSERT_FALSE(unlocked);
    EXPECT_EQ(unlocked.error(), Error::no_vault);
  }
}

// A hiding that has to make `files` again and cannot force the vault
// directory: the input/output sentence, the original in place, the index as
// it was and nothing left in the vault; the next hiding makes and forces it.
TEST_F(MadeDirsTest, HidingWhoseFilesDirectoryCannotBeForcedKeepsTheOriginal) {
  const auto bytes = pattern(4000, 7);
  const fs::path original = scratch_ / "keep.txt";
  write_bytes(original, bytes);
  fs::remove_all(files_dir());
  const std::string vault_dir = real(vault_.vault_dir);

  const unsigned long before = shim_failures();
  Result<FileItem> got = Error::io;
  {
    Fault injected("fsync:" + vault_dir + ":0:1");
    got = protect_file(vault_, original.string(), std::nullopt);
  }
  EXPECT_GT(shim_failures(), before);
  ASSERT_FALSE(got);
  EXPECT_EQ(error_text(got.error()), io_text());
  EXPECT_EQ(read_bytes(original), bytes);
  EXPECT_TRUE(uv().current_index.entries.empty());
  EXPECT_TRUE(stored_index().entries.empty());
  EXPECT_FALSE(fs::exists(files_dir()));

  std::vector<std::string> again;
  {
    Trace trace("hide again");
    ASSERT_TRUE(protect_file(vault_, original.string(), std::nullopt));
    again = trace.lines();
  }
  EXPECT_EQ(made_in(again), std::vector<std::string>{real(files_dir())});
  // Forced before the original goes.
  const auto unlinked = std::find(again.begin(), again.end(), "unlink " + original.string());
  ASSERT_NE(unlinked, again.end());
  expect_parents_forced(std::vector<std::string>(again.begin(), unlinked));
}

}  // namespace
}  // namespace bw::test
