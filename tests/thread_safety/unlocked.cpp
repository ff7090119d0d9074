// Built by the thread-safety check at configure time, with and without
// BW_HOLD_LOCK: with the state lock held it must compile; without, the
// analysis must refuse both the vault passed to the engine and the call of a
// function that needs the lock.
#include "main/app_state.h"
#include "vault/vault.h"

namespace bw {

void close_state(AppState& state) REQUIRES(state.lock) { state.closed = true; }

void lock_and_close(AppState& state) {
#ifdef BW_HOLD_LOCK
  MutexLock hold(state.lock);
#endif
  lock_vault(state.vault);
  close_state(state);
}

}  // namespace bw
