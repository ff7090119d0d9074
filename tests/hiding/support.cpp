// The shared vault fixture and the fault shim's switches of the hiding tests.
#include "support.h"

#include <algorithm>
#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

#include "vault/crypto.h"
#include "vault/hide.h"
#include "vault/records_json.h"
#include "vault/vault.h"

namespace bw::test {

// The error_code overload makes a missing directory give an empty list instead of throwing.
// Sorting lets the result be compared with literal vectors.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The overwrite flag replaces any spec still set, and the destructor clears it, so a fault never
// outlives its scope.
Fault::Fault(const std::string& spec) { ::setenv("BW_FAULT", spec.c_str(), 1); }
Fault::~Fault() { ::unsetenv("BW_FAULT"); }

unsigned long shim_failures() {
  using Count = unsigned long (*)();
  // The counter is looked up at run time. When the shim is not loaded, dlsym finds nothing and the
  // count stays 0, so every EXPECT_GT on it fails.
  auto count = reinterpret_cast<Count>(::dlsym(RTLD_DEFAULT, "bw_fault_shim_failed"));
  return count ? count() : 0;
}

Tamper::Tamper(const std::string& spec) { ::setenv("BW_TAMPER", spec.c_str(), 1); }
Tamper::~Tamper() { ::unsetenv("BW_TAMPER"); }

Trace::Trace(const std::string& name) { ::setenv("BW_TRACE", name.c_str(), 1); }
Trace::~Trace() { ::unsetenv("BW_TRACE"); }

std::vector<std::string> Trace::lines() const {
  using Text = const char* (*)();
  auto trace = reinterpret_cast<Text>(::dlsym(RTLD_DEFAULT, "bw_fault_shim_trace"));
  // A missing shim fails the test, and the trace then reads as empty.
  EXPECT_NE(trace, nullptr);
  std::vector<std::string> out;
  std::istringstream in(trace ? trace() : "");
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// These are shared by every test of a suite. Only the vault's contents are reset between tests.
fs::path VaultTest::root_;
Vault VaultTest::vault_;

void VaultTest::SetUpTestSuite() {
  std::string templ = (fs::temp_directory_path() / "bw-hiding-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in place, hence the writable buffer from templ.data().
  ASSERT_NE(::mkdtemp(templ.data()), nullptr);
  root_ = templ;
  vault_.vault_dir = root_ / "vault";
  vault_.temp_dir = root_ / "tmp";
  ASSERT_TRUE(init_vault(vault_, SecretString(kVaultKey)));
}

void VaultTest::TearDownTestSuite() {
  lock_vault(vault_);
  std::error_code ec;
  fs::remove_all(root_, ec);
}

// SetUp is also called directly inside a test, so it clears any fault or tamper switch still set.
void VaultTest::SetUp() {
  ::unsetenv("BW_FAULT");
  ::unsetenv("BW_TAMPER");
  // A test may have locked the vault, so it is unlocked again before the index is cleared.
  if (!vault_.unlocked_vault) {
    ASSERT_TRUE(unlock_vault(vault_, SecretString(kVaultKey)));
  }
  uv().current_index.entries.clear();
  uv().current_index.folders.clear();
  uv().thumb_cache.clear();
  std::error_code ec;
  fs::remove_all(files_dir(), ec);
  fs::remove_all(vault_.temp_dir, ec);
  fs::create_directories(files_dir());
  // The emptied index is saved so that the one on the disk matches memory before the test starts.
  ASSERT_TRUE(save_index(vault_));
  // Each test gets its own scratch directory, named after the test, beside the vault.
  scratch_ = root_ / ("scratch-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
  fs::remove_all(scratch_, ec);
  fs::create_directories(scratch_);
}

FileItem VaultTest::hide_bytes(const std::vector<std::uint8_t>& bytes, const std::string& name,
                               const std::optional<std::string>& folder) {
  fs::path p = scratch_ / name;
  write_bytes(p, bytes);
  auto item = protect_file(vault_, p.string(), folder);
  EXPECT_TRUE(item) << (item ? "" : error_text(item.error()));
  // On failure the test is already marked failed, and a default FileItem with an empty id is
  // returned.
  return item ? *item : FileItem{};
}

// Opened with the master key the suite's vault holds: the same reading as
// unlock_vault's, without deriving the key again for every look.
Index VaultTest::stored_index() {
  // index.bw is laid out as a 12-byte nonce, then the ciphertext and its 16-byte tag, so the
  // plaintext is 28 bytes shorter than the file.
  const auto file = read_bytes(vault_.vault_dir / "index.bw");
  EXPECT_GE(file.size(), 28u);
  if (file.size() < 28) return {};
  std::vector<std::uint8_t> plain(file.size() - 28);
  EXPECT_TRUE(gcm_open(uv().master_key, std::span<const std::uint8_t, 12>(file.data(), 12), kIndexLabel,
                       std::span(file).subspan(12), plain.data()));
  auto index = parse_index(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
  EXPECT_TRUE(index);
  return index ? std::move(*index) : Index{};
}

}  // namespace bw::test
