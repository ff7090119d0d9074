// The life of a vault: create, unlock, lock, and the one writer of index.bw.
#pragma once

#include <string_view>

#include "vault/error.h"
#include "vault/records.h"
#include "base/secret.h"

namespace bw {

// Associated data of every encryption of index.bw, and of nothing else.
inline constexpr std::string_view kIndexLabel = "burrowlock-index-seal";
static_assert(kIndexLabel.size() == 21);

// The Vault is the state the commands share, behind the state lock.

// Creates the vault and leaves it unlocked. The key is wiped on every path.
// REQUIRES: state lock held.
Status init_vault(Vault& vault, SecretString vault_key);
// Opens the vault; on failure the Vault is left exactly as it was.
// REQUIRES: state lock held.
Status unlock_vault(Vault& vault, SecretString vault_key);
// Forgets every key and deletes temp_dir. Never fails.
// REQUIRES: state lock held.
void lock_vault(Vault& vault);
// The unlocked state, or Error::locked.
// REQUIRES: state lock held.
Result<UnlockedVault*> require_unlocked(Vault& vault);
// Writes current_index to index.bw (fresh nonce, atomic write). A failure
// after the rename has replaced index.bw all the same: the engine's changes
// are saved through commit_index, which handles that.
// REQUIRES: state lock held.
Status save_index(Vault& vault);

// What became of a change of the index.
struct Commit {
  // Success: current_index holds the change and so does index.bw. Failure:
  // both hold the index from before the change again.
  Status answer;
  // False when the vault directory could not be forced to the disk: after a
  // power loss index.bw may hold the other of the two indexes. Nothing that
  // only one of them names may be deleted then.
  bool settled = true;
};

// Saves current_index, changed from `previous`; the one place that decides
// what a save means whose rename happened but whose directory could not be
// forced. index.bw is then written back to `previous` and the failure is
// answered; when even that cannot replace index.bw, the change is what the
// disk holds, memory keeps it, and it counts as done (not settled).
// REQUIRES: state lock held.
Commit commit_index(Vault& vault, Index previous);

}  // namespace bw
