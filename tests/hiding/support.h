// What the hiding tests share: a vault made once per suite, files on disk,
// and the fault shim's switch.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "../vault/test_util.h"
#include "vault/records.h"

namespace bw::test {

namespace fs = std::filesystem;

// Names in a directory, sorted; none when it does not exist.
std::vector<std::string> names_in(const fs::path& dir);

// Sets BW_FAULT for the fault shim while alive.
class Fault {
 public:
  explicit Fault(const std::string& spec);
  ~Fault();
};

// How many calls the fault shim has failed so far: a test that lets a call
// fail shows with it that the call was made at all.
unsigned long shim_failures();

// Sets BW_TAMPER for the fault shim while alive.
class Tamper {
 public:
  explicit Tamper(const std::string& spec);
  ~Tamper();
};

// Sets BW_TRACE while alive: the fault shim records the directories made, the
// flushes, renames and unlinks (see fault_shim.c) until the trace is read.
class Trace {
 public:
  explicit Trace(const std::string& name);
  ~Trace();
  // The calls recorded since this trace began, one line each.
  std::vector<std::string> lines() const;
};

inline const char* kVaultKey = "correct horse battery staple";

// One vault per suite. Each test starts with an empty, unlocked vault and a
// fresh scratch directory beside it.
class VaultTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;

  static fs::path root_;
  static Vault vault_;
  fs::path scratch_;

  UnlockedVault& uv() { return *vault_.unlocked_vault; }
  fs::path files_dir() const { return vault_.vault_dir / "files"; }
  // Hides a new file with these bytes; fails the test when hiding fails.
  FileItem hide_bytes(const std::vector<std::uint8_t>& bytes, const std::string& name = "file.bin",
                      const std::optional<std::string>& folder = std::nullopt);
  // The stored index read back from the disk.
  Index stored_index();
};

}  // namespace bw::test
