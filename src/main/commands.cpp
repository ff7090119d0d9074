#include "main/commands.h"

#include <sys/stat.h>

#include "platform/launcher.h"
#include "vault/json.h"
#include "vault/vault.h"

#ifndef BW_SUPPORT_HOST
#define BW_SUPPORT_HOST "burrowwarden.com"
#endif

namespace bw {
namespace {

Answer ok_json(std::string json) { return {true, std::move(json)}; }
Answer ok_null() { return {true, "null"}; }
Answer failed(Error e) { return {false, std::string(error_text(e))}; }
Answer refused(const ArgReader& args) { return {false, args.refusal()}; }

Answer json_string(std::string_view s) {
  std::string out;
  append_json_string(out, s);
  return ok_json(std::move(out));
}

// Runs `op` on the Vault under the state's lock, waiting as long as another
// command holds it. A command queued behind the exit finds the vault closed
// and does nothing.
template <class Op>
auto with_vault(AppState& state, Op op) -> decltype(op(state.vault)) {
  std::lock_guard hold(state.lock);
  if (state.closed) return Error::locked;
  return op(state.vault);
}

Answer answer_status(const Status& s) { return s ? ok_null() : failed(s.error()); }

Answer status(AppState* state, ArgReader&) {
  std::string_view result;
  {
    std::lock_guard hold(state->lock);
    if (state->vault.unlocked_vault) {
      result = "unlocked";
    } else {
      // Any kind of file counts, even one that cannot be read; a link that
      // points nowhere does not.
      struct stat st {};
      result = ::stat((state->vault.vault_dir / "vault.json").c_str(), &st) == 0 ? "locked" : "none";
    }
  }
  return json_string(result);
}

Answer create_vault(AppState* state, ArgReader& args) {
  SecretString key = args.secret_text("key");
  if (!args.ok()) return refused(args);
  return answer_status(with_vault(*state, [&](Vault& v) { return init_vault(v, std::move(key)); }));
}

Answer unlock(AppState* state, ArgReader& args) {
  SecretString key = args.secret_text("key");
  if (!args.ok()) return refused(args);
  return answer_status(with_vault(*state, [&](Vault& v) { return unlock_vault(v, std::move(key)); }));
}

Answer lock(AppState* state, ArgReader&) {
  std::lock_guard hold(state->lock);
  lock_vault(state->vault);
  return ok_null();
}

Answer open_support(AppState*, ArgReader&) {
  return platform::system_open(support_url()) ? ok_null() : failed(Error::browser);
}

constexpr Command kCommands[] = {
    {"status", true, status},
    {"create_vault", true, create_vault},
    {"unlock", true, unlock},
    {"lock", true, lock},
    {"open_support", false, open_support},
};

}  // namespace

std::span<const Command> command_table() { return kCommands; }

const Command* find_command(std::string_view name) {
  for (const Command& c : kCommands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

std::string_view support_url() { return "https://" BW_SUPPORT_HOST "/suporte.html"; }

}  // namespace bw
