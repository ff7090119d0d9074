// Handing the page's command calls to the workers and answering them there.
#include <memory>

#include "main/app.h"
#include "main/commands.h"

namespace bw {
namespace {

struct Task {
  App* app;
  const Command* command;
  SecretString args;
  std::unique_ptr<shell::CommandReply> reply;
};

void run_task(Task& task) {
  const Command& cmd = *task.command;
  AppState* state = nullptr;
  if (cmd.uses_state) {
    state = task.app->app_state();
    if (state == nullptr) {
      task.reply->reject("state not managed for command `" + std::string(cmd.name) + "`");
      return;
    }
  }
  Answer answer;
  try {
    ArgReader args(cmd.name, task.args.view());
    task.args.wipe();
    answer = cmd.run(state, args);
  } catch (...) {
    // Out of memory and the like: the lock has been released on the way out.
    answer = {false, SecretString("command " + std::string(cmd.name) + " failed unexpectedly")};
  }
  if (answer.restart_page) task.reply->restart_page_after();
  if (answer.ok) {
    task.reply->resolve(std::move(answer.text));
  } else {
    task.reply->reject(std::string(answer.text.view()));
  }
}

}  // namespace

bool dispatch_command(App& app, shell::CommandCall& call) {
  const Command* cmd = find_command(call.name);
  if (cmd == nullptr) return false;
  auto task = std::make_shared<Task>(Task{&app, cmd, std::move(call.args), std::move(call.reply)});
  app.workers.spawn([task] {
    run_task(*task);
    // Below this frame lie the finished command's: ours wiped what they held,
    // the libraries' did not all.
    if (task->command->handles_keys) wipe_used_stack();
  });
  return true;
}

}  // namespace bw
