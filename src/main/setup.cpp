// Start-up and exit: the directories, the registered state, the vault locked at exit.
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "main/app.h"
#include "platform/dirs.h"
#include "vault/vault.h"

namespace bw {

std::optional<AppDirs> app_dirs() {
  auto data = platform::app_data_dir(kBundleId);
  if (!data) return std::nullopt;
  return AppDirs{*data / "vault", platform::private_temp_dir(kProductName)};
}

WebViewDirs webview_dirs() {
  // Without a home, below the temporary directory (the start-up hook stops then anyway).
  const std::filesystem::path fallback = platform::system_temp_dir() / kBundleId;
  return {platform::app_config_dir(kBundleId).value_or(fallback) / "webview",
          platform::app_cache_dir(kBundleId).value_or(fallback / "cache")};
}

void move_old_page_storage(const std::filesystem::path& to) {
  auto data = platform::app_data_dir(kBundleId);
  if (!data) return;
  const std::filesystem::path from = *data / "webview";
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return;
  if (platform::make_user_dirs(to.parent_path()) != 0) return;
  // Never over storage already at the new place; when the move cannot be made
  // (another file system) the old storage is left alone and the page starts
  // with its defaults.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) return;
  (void)::rmdir(data->c_str());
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
    state->vault_claim = std::move(app.start_claim);
  }
  app.manage(std::move(state));
  return std::nullopt;
}

void on_run_event(App& app, shell::RunEvent event) {
  // Once the page is lost nothing can lock the vault from the window; the
  // application ends after telling the user, so the state closes as at exit.
  if (event != shell::RunEvent::exit && event != shell::RunEvent::page_lost) return;
  AppState* state = app.app_state();
  if (state == nullptr) return;
  MutexLock hold(state->lock);
  lock_vault(state->vault);
  state->closed = true;
}

}  // namespace bw
