// The process's one shared state: one lock around the one Vault.
#pragma once

#include <mutex>

#include "vault/records.h"

namespace bw {

struct AppState {
  // The only synchronisation of the program. Every command that touches the
  // vault holds it for its whole run; the exit takes it too.
  std::mutex lock;
  Vault vault;
  // Set under the lock at exit: a command still queued behind the exit must
  // not unlock the vault again or leave a decrypted copy behind.
  bool closed = false;
};

}  // namespace bw
