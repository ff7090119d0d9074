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
// Writes current_index to index.bw (fresh nonce, atomic write).
// REQUIRES: state lock held.
Status save_index(Vault& vault);

}  // namespace bw
