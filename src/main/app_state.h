// The process's one shared state: one lock around the one Vault.
#pragma once

#include <mutex>

#include "vault/records.h"

namespace bw {

struct AppState {
  // The commands' one lock. Every command that touches the vault holds it
  // while it reads or changes the vault (its arguments are read before, its
  // answer written after); the exit takes it too.
  std::mutex lock;
  Vault vault;  // guarded by `lock`
  // Set at exit, guarded by `lock`: a command still queued behind the exit
  // must not unlock the vault again or leave a decrypted copy behind.
  bool closed = false;
};

}  // namespace bw
