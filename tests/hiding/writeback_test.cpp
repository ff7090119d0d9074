// Hiding and restoring start the disk's writing out early and tell the kernel
// how the files are read. Those calls are hints: when the kernel refuses them,
// both still end with the same bytes, flushed by the final full flush.
#include <gtest/gtest.h>

#include "support.h"
#include "vault/hide.h"
#include "vault/restore.h"
#include "vault/stream.h"

namespace bw::test {
namespace {

using WritebackTest = VaultTest;

TEST_F(WritebackTest, RefusedHintsChangeNothing) {
  struct Case {
    const char* hide_fault;
    const char* restore_fault;
  } cases[] = {
      {"sync_file_range:.part", "sync_file_range:.bwpart"},  // starting the writing out
      {"fadvise:/orig.bin;fadvise:.part", "fadvise:.bw"},    // read-ahead advice for the source and the blob
  };
  const fs::path src = scratch_ / "orig.bin";
  // Several steps of early writeback, and a last piece that is not full.
  const auto bytes = pattern((20u << 20) + 4321, 5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hide_fault);
    write_bytes(src, bytes);
    unsigned long before = shim_failures();
    Result<FileItem> item = Error::io;
    {
      Fault fault(c.hide_fault);
      item = protect_file(vault_, src.string(), std::nullopt);
    }
    ASSERT_TRUE(item);
    EXPECT_GT(shim_failures(), before);
    EXPECT_FALSE(fs::exists(src));
    EXPECT_EQ(names_in(files_dir()), std::vector<std::string>{item->id + ".bw"});

    before = shim_failures();
    Status restored;
    {
      Fault fault(c.restore_fault);
      restored = restore_entry(vault_, item->id, src.string());
    }
    ASSERT_TRUE(restored);
    EXPECT_GT(shim_failures(), before);
    EXPECT_EQ(read_bytes(src), bytes);
    EXPECT_TRUE(names_in(files_dir()).empty());
  }
}

}  // namespace
}  // namespace bw::test
