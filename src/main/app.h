// The application handle: what the start-up hook, the command dispatcher and
// the run-event callback share.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "main/app_state.h"
#include "platform/tasks.h"
#include "shell/shell.h"

namespace bw {

struct App {
  // The shell's managed state: registered once by setup_app_state, never
  // replaced or released while the process lives.
  std::unique_ptr<AppState> state;
  std::atomic<AppState*> managed{nullptr};
  platform::TaskPool workers;
  // The vault directory's lock file when start-up took it; the state takes it over.
  UniqueFd start_claim;

  AppState* app_state() const { return managed.load(std::memory_order_acquire); }
  void manage(std::unique_ptr<AppState> s) {
    state = std::move(s);
    managed.store(state.get(), std::memory_order_release);
  }
};

// The vault directory and the temporary directory of this user.
struct AppDirs {
  std::filesystem::path vault_dir;
  std::filesystem::path temp_dir;
};

inline constexpr const char* kProductName = "Burrowlock";
inline constexpr const char* kBundleId = "com.burrowwarden.app";

// Nothing when there is no home directory to place the vault under.
std::optional<AppDirs> app_dirs();

// Where the web view keeps the page's own storage (its preferences) and what
// it can rebuild: below the user's configuration and cache directories, so
// that a first start leaves the application-data directory uncreated.
struct WebViewDirs {
  std::filesystem::path data;
  std::filesystem::path cache;
};
WebViewDirs webview_dirs();

// An earlier version kept the page's storage in the application-data
// directory: it moves to `to` once, while nothing is there yet, and an
// application-data directory that held nothing else goes with it.
void move_old_page_storage(const std::filesystem::path& to);

// The start-up hook: works out the directories, deletes the temporary
// directory left by an earlier run and registers the state, locked. The
// returned text is the set-up failure.
std::optional<std::string> setup_app_state(App& app);

// The run-event callback: at exit, and when the page is lost for good, waits
// for a running command, then locks the vault and marks the state closed.
// Every other event is ignored.
void on_run_event(App& app, shell::RunEvent event);

// Takes the page's call when its name is one of the sixteen commands, runs it
// on a worker thread and answers it there. Returns whether it took the call.
bool dispatch_command(App& app, shell::CommandCall& call);

}  // namespace bw
