// The process's entry: builds the application on the web-view shell and runs
// its event loop on the main thread.
#include <cstdio>
#include <cstdlib>

#include "main/app.h"
#include "main/app_context.h"
#include "platform/process.h"
#include "vault/vault.h"
#include "vault/vault_dir.h"

namespace bw {
namespace {

[[noreturn]] void stop(const std::string& why) {
  std::fprintf(stderr, "falha ao iniciar o Burrowlock: %s\n", why.c_str());
  std::exit(1);
}

// A running copy on the same vault: its window comes to the front when it can
// be reached, else this start stops with a message. Either way this start has
// touched neither directory.
[[noreturn]] void stop_for_running_copy(const AppDirs& dirs, const std::filesystem::path& dir,
                                        const std::string& instance_id) {
  if (dir == dirs.vault_dir && shell::raise_running_copy(instance_id)) {
    std::fprintf(stderr, "o Burrowlock já está aberto com o cofre em %s: a janela dele foi trazida à frente\n",
                 dir.c_str());
    std::exit(0);
  }
  stop("o Burrowlock já está aberto com " + std::string(dir == dirs.vault_dir ? "o cofre em " : "a pasta ") +
       dir.string());
}

// One running copy per vault, claimed before the start-up hook deletes the
// temporary directory. A vault that others could enter is made the user's
// alone first. The vault directory, when it is there, is claimed with a lock
// file inside it that only the user can open: two starts meet there whatever
// their environments. Besides, the vault directory and the temporary
// directory are each claimed with lock files in the user's private places,
// one of them the same for every session of the user's on the machine, which
// also meets a copy whose vault does not exist yet. Only a running copy stops
// a second start: a lock file that cannot be made (a read-only vault) leaves
// the other claims to hold.
UniqueFd claim_directories(const AppDirs& dirs, const std::string& instance_id) {
  make_vault_private(dirs.vault_dir);
  UniqueFd vault_claim;
  if (platform::lock_in_directory(dirs.vault_dir, kClaimFile, vault_claim) == platform::LockResult::held_elsewhere) {
    stop_for_running_copy(dirs, dirs.vault_dir, instance_id);
  }
  for (const auto* dir : {&dirs.vault_dir, &dirs.temp_dir}) {
    auto claim = platform::claim_for_life(*dir, kProductName, kBundleId);
    switch (claim.result) {
      case platform::LockResult::taken:
        continue;
      case platform::LockResult::failed: {
        std::string places;
        for (const auto& refused : claim.refused) places += (places.empty() ? "" : "; ") + refused;
        stop("não foi possível criar o arquivo de trava de " + dir->string() + ": " + places);
      }
      case platform::LockResult::held_elsewhere:
        stop_for_running_copy(dirs, *dir, instance_id);
    }
  }
  return vault_claim;
}

}  // namespace

[[noreturn]] void app_main() {
  platform::keep_out_of_dumps();
  shell::ShellConfig config = build_app_context();
  UniqueFd vault_claim;
  // Without a home directory nothing is claimed: the start-up hook stops.
  if (auto dirs = app_dirs()) {
    config.instance_id = std::string(kBundleId) + ".v" + platform::directory_key(dirs->vault_dir);
    vault_claim = claim_directories(*dirs, config.instance_id);
    move_old_page_storage(config.webview_data_dir);
  }

  // Lives until the process ends: the shell's managed state and the workers.
  static App* app = nullptr;
  shell::ShellHooks hooks;
  hooks.setup = [] { return setup_app_state(*app); };
  hooks.on_command = [](shell::CommandCall& call) { return dispatch_command(*app, call); };
  hooks.on_run_event = [](shell::RunEvent event) { on_run_event(*app, event); };

  std::string error;
  auto shell = shell::build_shell(std::move(config), std::move(hooks), error);
  if (!shell) stop(error);
  // The workers start after the toolkit's start-up, which changes the environment.
  app = new App();
  app->start_claim = std::move(vault_claim);
  int status = shell->run();
  // The vault is locked by now; a worker still queued behind the exit finds it
  // closed. End without unwinding the threads or the static objects under them.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace bw

int main(int, char** argv) {
  bw::shell::set_up_environment(argv);
  bw::app_main();
}
