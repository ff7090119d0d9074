// The process's one shared state: one lock around the one Vault.
#pragma once

#include "base/mutex.h"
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
};

}  // namespace bw
