// A hiding killed at any moment never loses the file: afterwards the original
// is still in place or the vault lists it (or both), the vault opens, and
// what it lists decrypts to the original bytes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support.h"
#include "vault/hide.h"
#include "vault/stream.h"
#include "vault/keys.h"
#include "vault/vault.h"

namespace bw::test {
namespace {

using CrashTest = VaultTest;

TEST_F(CrashTest, KilledHidingKeepsTheOriginalOrTheVaultCopy) {
  const fs::path src = scratch_ / "big.bin";
  const auto bytes = pattern(16u << 20);
  auto reset = [&] {
    uv().current_index.entries.clear();
    ASSERT_TRUE(save_index(vault_));
    for (const auto& name : names_in(files_dir())) fs::remove(files_dir() / name);
    write_bytes(src, bytes);
  };

  // Runs one hiding in a child, killed after `delay` (none: let it finish).
  auto run_child = [&](std::optional<std::chrono::nanoseconds> delay) {
    pid_t pid = ::fork();
    if (pid == 0) {
      auto item = protect_file(vault_, src.string(), std::nullopt);
      ::_exit(item ? 0 : 1);
    }
    if (pid < 0) return false;
    if (delay) {
      std::this_thread::sleep_for(*delay);
      ::kill(pid, SIGKILL);
    }
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && (delay || (WIFEXITED(status) && WEXITSTATUS(status) == 0));
  };

  // How long one whole hiding in a child takes here, to spread the kills over.
  reset();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(run_child(std::nullopt));
  const auto whole = std::chrono::steady_clock::now() - start;
  std::printf("one hiding: %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(whole).count()));

  const int kRounds = 24;
  int seen_original = 0, seen_listed = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    reset();
    // Spread over twice the time one hiding takes, so the later kills find it
    // done or nearly; the last round runs to its end.
    if (round + 1 < kRounds) {
      ASSERT_TRUE(run_child(whole * 2 * (round + 1) / kRounds));
    } else {
      ASSERT_TRUE(run_child(std::nullopt));
    }

    const Index stored = stored_index();
    const auto& entries = stored.entries;
    const bool original = fs::exists(src);
    ASSERT_TRUE(original || !entries.empty());
    ASSERT_LE(entries.size(), 1u);
    if (original) {
      ++seen_original;
      EXPECT_EQ(read_bytes(src), bytes);
    }
    if (!entries.empty()) {
      ++seen_listed;
      auto key = decode_file_key(entries[0].key.view());
      ASSERT_TRUE(key);
      auto plain = decrypt_blob_to_memory(vault_.vault_dir, entries[0].id, *key, entries[0].size);
      ASSERT_TRUE(plain);
      ASSERT_TRUE(std::equal(plain->begin(), plain->end(), bytes.begin(), bytes.end()));
    }
  }
  // Some kills came before the save; the whole run ended listed.
  EXPECT_GT(seen_original, 0);
  EXPECT_GT(seen_listed, 0);
  std::printf("original kept %d times, listed %d times\n", seen_original, seen_listed);
  // What the last kill left opens as a vault.
  Vault after{vault_.vault_dir, root_ / "tmp-crash", std::nullopt};
  EXPECT_TRUE(unlock_vault(after, SecretString(kVaultKey)));
  reset();
}

}  // namespace
}  // namespace bw::test
