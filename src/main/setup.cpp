// Start-up and exit: the directories, the registered state, the vault locked at exit.
#include <system_error>

#include "main/app.h"
#include "platform/dirs.h"
#include "vault/vault.h"

namespace bw {

std::optional<AppDirs> app_dirs() {
  auto data = platform::app_data_dir(kBundleId);
  if (!data) return std::nullopt;
  return AppDirs{*data / "vault", platform::private_temp_dir(kProductName)};
}

std::optional<std::string> setup_app_state(App& app) {
  auto dirs = app_dirs();
  if (!dirs) return std::string("no home directory: HOME is unset and the user database has no entry");
  std::error_code ignored;
  std::filesystem::remove_all(dirs->temp_dir, ignored);
  auto state = std::make_unique<AppState>();
  {
    // Nobody else sees the state yet: the lock is free, and taking it keeps
    // the vault touched only under it.
    MutexLock hold(state->lock);
    state->vault.vault_dir = std::move(dirs->vault_dir);
    state->vault.temp_dir = std::move(dirs->temp_dir);
  }
  app.manage(std::move(state));
  return std::nullopt;
}

void on_run_event(App& app, shell::RunEvent event) {
  if (event != shell::RunEvent::exit) return;
  AppState* state = app.app_state();
  if (state == nullptr) return;
  MutexLock hold(state->lock);
  lock_vault(state->vault);
  state->closed = true;
}

}  // namespace bw
