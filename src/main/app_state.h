// The process's one shared state: one lock around the one Vault.
#pragma once

#include "base/mutex.h"
#include "base/unique_fd.h"
#include "vault/records.h"

namespace bw {

struct AppState {
  // The commands' one lock. Every command that touches the vault holds it
  // while it reads or changes the vault (its arguments are read before, its
  // answer written after); the exit takes it too.
  Mutex lock;
  Vault vault GUARDED_BY(lock);
  // Set at exit: a command still queued behind the exit must not unlock the
  // vault again or leave a decrypted copy behind.
  bool closed GUARDED_BY(lock) = false;
  // The vault directory's lock file, once this copy holds it: taken at
  // start when the directory is there, else when a vault is created or opened,
  // and kept until the process ends. Only the copy that holds it opens or
  // creates the vault.
  UniqueFd vault_claim GUARDED_BY(lock);
};

}  // namespace bw
