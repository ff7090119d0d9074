// The sixteen commands: arguments read, the engine called with the state lock held, the answer written.
#include "main/commands.h"

#include <sys/stat.h>

#include "platform/launcher.h"
#include "platform/process.h"
#include "vault/error.h"
#include "vault/folders.h"
#include "vault/hide.h"
#include "vault/json_writer.h"
#include "vault/records_json.h"
#include "vault/restore.h"
#include "vault/pictures/thumbnail.h"
#include "vault/vault.h"
#include "vault/vault_dir.h"

namespace bw {
namespace {

Answer ok_json(SecretString json) { return {true, std::move(json)}; }
Answer ok_null() { return {true, SecretString("null")}; }
Answer failed(Error e) { return {false, SecretString(error_text(e))}; }
Answer refused(const ArgReader& args) { return {false, SecretString(args.refusal())}; }

Answer json_string(std::string_view s) {
  SecretString out;
  out.reserve(s.size() + 2);
  append_json_string(out, s);
  return ok_json(std::move(out));
}

// Runs `op` on the Vault with the state lock held, waiting as long as another
// command holds it. A command queued behind the exit finds the vault closed
// and does nothing.
template <class Op>
auto with_vault(AppState& state, Op op) -> decltype(op(state.vault)) {
  MutexLock hold(state.lock);
  if (state.closed) return Error::locked;
  return op(state.vault);
}

// The same for the two commands that the exit does not change: status reads
// the vault as the exit left it, and lock locks it again, which does nothing.
template <class Op>
auto with_vault_even_after_exit(AppState& state, Op op) -> decltype(op(state.vault)) {
  MutexLock hold(state.lock);
  return op(state.vault);
}

// Creating or opening the vault needs the vault directory's own lock file: a
// copy started in another environment (another runtime, cache or temporary
// directory) meets this one there. The lock is kept once taken; while the
// directory is missing there is nothing to take, and a creation takes it as
// soon as it has made the directory. Another copy's lock gives `elsewhere`,
// also when the vault appears while this copy opens it.
template <class Op>
Status with_claimed_vault(AppState& state, Error elsewhere, Op op) {
  MutexLock hold(state.lock);
  if (state.closed) return Error::locked;
  // Asked again inside the operation, which holds the lock all the while.
  UniqueFd* claim = &state.vault_claim;
  const std::filesystem::path* dir = &state.vault.vault_dir;
  auto ours = [claim, dir] {
    return *claim || platform::lock_in_directory(*dir, kClaimFile, *claim) != platform::LockResult::held_elsewhere;
  };
  if (!ours()) return elsewhere;
  Status done = op(state.vault, ours);
  if (done && !ours()) {
    lock_vault(state.vault);
    return elsewhere;
  }
  return done;
}

Answer answer_status(const Status& s) { return s ? ok_null() : failed(s.error()); }

Answer status(AppState* state, ArgReader&) {
  std::string_view result = with_vault_even_after_exit(*state, [](const Vault& v) -> std::string_view {
    if (v.unlocked_vault) return "unlocked";
    // Any kind of file counts, even one that cannot be read; a link that
    // points nowhere does not.
    struct stat st {};
    return ::stat((v.vault_dir / "vault.json").c_str(), &st) == 0 ? "locked" : "none";
  });
  return json_string(result);
}

Answer create_vault(AppState* state, ArgReader& args) {
  SecretString key = args.secret_text("key");
  if (!args.ok()) return refused(args);
  return answer_status(with_claimed_vault(*state, Error::exists, [&](Vault& v, const auto& claim) {
    return init_vault(v, std::move(key), claim);
  }));
}

Answer unlock(AppState* state, ArgReader& args) {
  SecretString key = args.secret_text("key");
  if (!args.ok()) return refused(args);
  return answer_status(
      with_claimed_vault(*state, Error::locked, [&](Vault& v, const auto&) { return unlock_vault(v, std::move(key)); }));
}

Answer lock(AppState* state, ArgReader&) {
  with_vault_even_after_exit(*state, [](Vault& v) { lock_vault(v); });
  Answer answer = ok_null();
  answer.restart_page = true;
  return answer;
}

Answer list_files(AppState* state, ArgReader&) {
  auto r = with_vault(*state, [](Vault& v) { return listing_json(v); });
  return r ? ok_json(std::move(*r)) : failed(r.error());
}

Answer inspect_path(AppState* state, ArgReader& args) {
  std::string path = args.text("path");
  if (!args.ok()) return refused(args);
  auto r = with_vault(*state, [&](Vault& v) { return inspect_candidate(v, path); });
  return r ? ok_json(serialize_path_info(*r)) : failed(r.error());
}

Answer hide_file(AppState* state, ArgReader& args) {
  std::string path = args.text("path");
  std::optional<std::string> folder = args.optional_text("folder");
  if (!args.ok()) return refused(args);
  auto r = with_vault(*state, [&](Vault& v) { return protect_file(v, path, folder); });
  return r ? ok_json(serialize_file_item(*r)) : failed(r.error());
}

Answer open_file(AppState* state, ArgReader& args) {
  std::string id = args.text("id");
  if (!args.ok()) return refused(args);
  // The copy is made and handed to the launcher under the lock, like the rest
  // of the command. Any failure of the launcher gets the one sentence.
  return answer_status(with_vault(*state, [&](Vault& v) -> Status {
    auto copy = extract_to_temp(v, id);
    if (!copy) return copy.error();
    if (!platform::system_open(copy->native())) return Error::no_program;
    return {};
  }));
}

Answer restore_file(AppState* state, ArgReader& args) {
  std::string id = args.text("id");
  std::string dest = args.text("dest");
  if (!args.ok()) return refused(args);
  return answer_status(with_vault(*state, [&](Vault& v) { return restore_entry(v, id, dest); }));
}

Answer create_folder(AppState* state, ArgReader& args) {
  std::string name = args.text("name");
  std::optional<std::string> parent = args.optional_text("parent");
  if (!args.ok()) return refused(args);
  auto r = with_vault(*state, [&](Vault& v) { return add_folder(v, name, parent); });
  return r ? ok_json(serialize_folder_item(*r)) : failed(r.error());
}

Answer rename_folder(AppState* state, ArgReader& args) {
  std::string id = args.text("id");
  std::string name = args.text("name");
  if (!args.ok()) return refused(args);
  return answer_status(with_vault(*state, [&](Vault& v) { return set_folder_name(v, id, name); }));
}

Answer delete_folder(AppState* state, ArgReader& args) {
  std::string id = args.text("id");
  if (!args.ok()) return refused(args);
  return answer_status(with_vault(*state, [&](Vault& v) { return remove_folder(v, id); }));
}

Answer move_items(AppState* state, ArgReader& args) {
  std::vector<std::string> files = args.texts("files");
  std::vector<std::string> folders = args.texts("folders");
  std::optional<std::string> target = args.optional_text("target");
  if (!args.ok()) return refused(args);
  return answer_status(with_vault(*state, [&](Vault& v) { return move_to_folder(v, files, folders, target); }));
}

// A picture as its data URL, or null when the file has none.
Answer picture_answer(const Result<std::optional<SecretString>>& r) {
  if (!r) return failed(r.error());
  if (!r->has_value()) return ok_null();
  return json_string((*r)->view());
}

Answer thumbnail(AppState* state, ArgReader& args) {
  std::string id = args.text("id");
  if (!args.ok()) return refused(args);
  return picture_answer(with_vault(*state, [&](Vault& v) { return thumbnail_url(v, id); }));
}

Answer preview(AppState* state, ArgReader& args) {
  std::string id = args.text("id");
  if (!args.ok()) return refused(args);
  return picture_answer(with_vault(*state, [&](Vault& v) { return preview_url(v, id); }));
}

Answer open_support(AppState*, ArgReader&) {
  return platform::system_open(support_url()) ? ok_null() : failed(Error::browser);
}

constexpr Command kCommands[] = {
    {"status", true, false, status},
    {"create_vault", true, true, create_vault},
    {"unlock", true, true, unlock},
    {"lock", true, true, lock},
    {"list_files", true, false, list_files},
    {"inspect_path", true, false, inspect_path},
    {"hide_file", true, true, hide_file},
    {"open_file", true, true, open_file},
    {"restore_file", true, true, restore_file},
    {"open_support", false, false, open_support},
    {"create_folder", true, true, create_folder},
    {"rename_folder", true, true, rename_folder},
    {"delete_folder", true, true, delete_folder},
    {"move_items", true, true, move_items},
    {"thumbnail", true, true, thumbnail},
    {"preview", true, true, preview},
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
