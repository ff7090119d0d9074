/*
 * Tests atomic_write, its temporary's naming, create_dir_all and the clock helpers. atomic_write
 * puts the bytes in a sibling temporary named by atomic_temp_path, then moves it onto the target.
 * When that move fails, the result carries stage not_replaced and an error, and the temporary
 * stays with the new bytes. The next successful write to the same target leaves no temporary
 * behind.
 */
#include "vault/durable.h"

#include <gtest/gtest.h>

#include "test_util.h"
#include "vault/clock.h"

namespace bw {
namespace {

// Views the string's bytes without copying them, so the span lives only as long as the string's
// storage.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(AtomicWrite, ReplacesTheTargetAndLeavesNoTemporary) {
  test::TempDir dir;
  auto target = dir / "index.bw";
  ASSERT_TRUE(atomic_write(target, bytes_of("old")).done());
  ASSERT_TRUE(atomic_write(target, bytes_of("new contents")).done());
  auto got = test::read_bytes(target);
  EXPECT_EQ(std::string(got.begin(), got.end()), "new contents");
  // The temporary for "index.bw" is "index.tmp", as atomic_temp_path derives it.
  EXPECT_FALSE(std::filesystem::exists(dir / "index.tmp"));

  // An empty span still creates the file, with zero bytes.
  ASSERT_TRUE(atomic_write(dir / "empty.json", {}).done());
  EXPECT_EQ(std::filesystem::file_size(dir / "empty.json"), 0u);
}

TEST(AtomicWrite, FailedRenameKeepsTargetAndTheNextWriteRecovers) {
  test::TempDir dir;
  auto target = dir / "vault.json";
  std::filesystem::create_directories(target / "inside");  // a rename onto a non-empty directory fails
  WriteResult failed = atomic_write(target, bytes_of("fresh"));
  EXPECT_EQ(failed.stage, WriteStage::not_replaced);
  EXPECT_TRUE(failed.error);
  EXPECT_TRUE(std::filesystem::is_directory(target));
  auto tmp = test::read_bytes(dir / "vault.tmp");
  EXPECT_EQ(std::string(tmp.begin(), tmp.end()), "fresh");

  // Once the directory is gone, a leftover "vault.tmp" does not stop the next write, and that
  // write removes it.
  std::filesystem::remove_all(target);
  ASSERT_TRUE(atomic_write(target, bytes_of("second")).done());
  EXPECT_FALSE(std::filesystem::exists(dir / "vault.tmp"));
  auto got = test::read_bytes(target);
  EXPECT_EQ(std::string(got.begin(), got.end()), "second");
  // io_error_text maps a full-disk error code to Error::io.
  EXPECT_EQ(io_error_text(std::make_error_code(std::errc::no_space_on_device)), Error::io);
}

TEST(AtomicWrite, TemporaryNameReplacesTheExtension) {
  // Only the last extension is replaced, so "a.b.c" gives "a.b.tmp"; a name without a dot gets
  // ".tmp" appended.
  EXPECT_EQ(atomic_temp_path("/v/index.bw"), "/v/index.tmp");
  EXPECT_EQ(atomic_temp_path("/v/vault.json"), "/v/vault.tmp");
  EXPECT_EQ(atomic_temp_path("/v/a.b.c"), "/v/a.b.tmp");
  EXPECT_EQ(atomic_temp_path("/v/plain"), "/v/plain.tmp");
}

TEST(Directories, CreatedWithEveryParent) {
  test::TempDir dir;
  auto deep = dir / "a/b/c";
  // create_dir_all returns a false value on success. It returns a true one when a path component
  // is a regular file.
  EXPECT_FALSE(create_dir_all(deep));
  EXPECT_TRUE(std::filesystem::is_directory(deep));
  EXPECT_FALSE(create_dir_all(deep));  // existing is fine
  test::write_bytes(dir / "file", {1});
  EXPECT_TRUE(create_dir_all(dir / "file/sub"));
}

TEST(Clock, SecondsSince1970) {
  // The argument is seconds and nanoseconds. Times before 0 clamp to 0, and fractions are dropped:
  // {1, 999000000} gives 1, not 2.
  EXPECT_EQ(secs_since_epoch({-5, 0}), 0u);
  EXPECT_EQ(secs_since_epoch({-1, 999999999}), 0u);
  EXPECT_EQ(secs_since_epoch({0, 999000000}), 0u);
  EXPECT_EQ(secs_since_epoch({1, 999000000}), 1u);
  EXPECT_GT(now_secs(), 1700000000u);
}

}  // namespace
}  // namespace bw
