// The process's entry: builds the application on the web-view shell and runs
// its event loop on the main thread.
#include <cstdio>
#include <cstdlib>

#include "main/app.h"
#include "main/app_context.h"

namespace bw {

[[noreturn]] void app_main() {
  // Lives until the process ends: the shell's managed state and the workers.
  static App* app = new App();
  platform::ShellHooks hooks;
  hooks.setup = [] { return setup_app_state(*app); };
  hooks.on_command = [](platform::CommandCall& call) { return dispatch_command(*app, call); };
  hooks.on_run_event = [](platform::RunEvent event) { on_run_event(*app, event); };

  std::string error;
  auto shell = platform::build_shell(build_app_context(), std::move(hooks), error);
  if (!shell) {
    std::fprintf(stderr, "falha ao iniciar o Burrowlock: %s\n", error.c_str());
    std::exit(1);
  }
  int status = shell->run();
  // The vault is locked by now; a worker still queued behind the exit finds it
  // closed. End without unwinding the threads or the static objects under them.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace bw

int main() { bw::app_main(); }
