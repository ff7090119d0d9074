// The commands through the dispatcher as the page calls them; the real launcher in a pinned desktop.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "../vault/test_util.h"
#include "app_test_util.h"
#include "main/commands.h"
#include "vault/error.h"
#include "vault/json_writer.h"

#include <nlohmann/json.hpp>

namespace bw {
namespace {

namespace fs = std::filesystem;
using test::call;
using test::rejected;
using test::resolved;

// The commands must reject with exactly error_text's sentence for the error, so expected
// rejections are built from it.
std::string sentence(Error e) { return std::string(error_text(e)); }

using Commands = test::AppTest;

// The whole vector is compared, so order matters too: adding, removing or reordering a command
// means changing this list.
TEST_F(Commands, TheTableHoldsTheSixteenNames) {
  std::vector<std::string> names;
  for (const Command& c : command_table()) names.emplace_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"status", "create_vault", "unlock", "lock", "list_files",
                                             "inspect_path", "hide_file", "open_file", "restore_file",
                                             "open_support", "create_folder", "rename_folder", "delete_folder",
                                             "move_items", "thumbnail", "preview"}));
}

TEST_F(Commands, UnknownNamesAreNotTaken) {
  // Names are matched exactly, so a change of case, a surrounding space, a prefix or a name of
  // another form is not taken, and send gives nullopt.
  for (const char* name : {"Status", "status ", " lock", "", "plugin:dialog|open", "statu"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(test::send(app, name), std::nullopt);
  }
}

TEST_F(Commands, RefusedArgumentsLeaveTheVaultAlone) {
  // A vault is created and locked first. The final status of locked then shows that none of the
  // refused unlock or create_vault calls opened or replaced it.
  ASSERT_EQ(call(app, "create_vault", R"({"key":"uma chave comprida"})"), resolved("null"));
  ASSERT_EQ(call(app, "lock"), resolved("null"));
  struct Case {
    const char* name;
    const char* args;
    const char* refusal;
  };
  const Case cases[] = {
      {"unlock", "{}", "invalid args `key` for command `unlock`: command unlock missing required key key"},
      {"unlock", R"({"key":12345678901})",
       "invalid args `key` for command `unlock`: invalid type: integer, expected a string"},
      {"create_vault", R"({"key":null})",
       "invalid args `key` for command `create_vault`: invalid type: null, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + c.args);
    EXPECT_EQ(call(app, c.name, c.args), rejected(c.refusal));
  }
  EXPECT_EQ(call(app, "status"), resolved("\"locked\""));
}

// Only whether something stands at vault.json counts. A dangling link counts as none, while a
// directory or a file of any content counts as locked.
TEST_F(Commands, StatusAsksOnlyWhetherVaultJsonIsThere) {
  EXPECT_EQ(call(app, "status"), resolved("\"none\""));
  // The directory is made here because a fresh state has no vault directory yet.
  fs::create_directories(vault_dir);
  fs::create_symlink(vault_dir / "nowhere", vault_dir / "vault.json");
  EXPECT_EQ(call(app, "status"), resolved("\"none\""));  // a link that points nowhere
  fs::remove(vault_dir / "vault.json");
  fs::create_directory(vault_dir / "vault.json");
  EXPECT_EQ(call(app, "status"), resolved("\"locked\""));  // any kind of file
  fs::remove(vault_dir / "vault.json");
  std::ofstream(vault_dir / "vault.json") << "not json";
  EXPECT_EQ(call(app, "status"), resolved("\"locked\""));
}

TEST_F(Commands, CreateUnlockAndLock) {
  // A short key is refused with min_key and leaves no vault behind, as the status of none that
  // follows shows.
  EXPECT_EQ(call(app, "create_vault", R"({"key":"curta"})"), rejected(sentence(Error::min_key)));
  EXPECT_EQ(call(app, "status"), resolved("\"none\""));
  EXPECT_EQ(call(app, "create_vault", R"({"key":"uma chave comprida"})"), resolved("null"));
  EXPECT_EQ(call(app, "status"), resolved("\"unlocked\""));
  // Unlocked is the state in memory, whatever happens to the file.
  fs::rename(vault_dir / "vault.json", vault_dir / "vault.json.away");
  EXPECT_EQ(call(app, "status"), resolved("\"unlocked\""));
  fs::rename(vault_dir / "vault.json.away", vault_dir / "vault.json");
  // With a vault already there, a second create_vault is refused with exists instead of replacing
  // the key.
  EXPECT_EQ(call(app, "create_vault", R"({"key":"outra chave comprida"})"), rejected(sentence(Error::exists)));

  EXPECT_EQ(call(app, "lock"), resolved("null"));
  // Locking twice still answers null, so a lock on a locked vault does no harm.
  EXPECT_EQ(call(app, "lock"), resolved("null"));
  EXPECT_EQ(call(app, "status"), resolved("\"locked\""));
  // A wrong key is refused with wrong_key and the vault stays locked.
  EXPECT_EQ(call(app, "unlock", R"({"key":"uma chave errada!"})"), rejected(sentence(Error::wrong_key)));
  EXPECT_EQ(call(app, "status"), resolved("\"locked\""));
  EXPECT_EQ(call(app, "unlock", R"({"key":"uma chave comprida"})"), resolved("null"));
  EXPECT_EQ(call(app, "status"), resolved("\"unlocked\""));
}

// Two copies started on one vault directory before it held a vault, whatever
// else their environments say: the one that creates the vault holds the
// directory, and the other neither creates another nor opens this one until
// the first has ended.
TEST_F(Commands, OnlyTheCopyHoldingTheVaultDirectoryCreatesOrOpensIt) {
  // This App and the fixture's one share HOME and TMPDIR, and so one vault directory. It is held
  // through a pointer so that reset can end it in the middle of the test.
  auto first = std::make_unique<App>();
  ASSERT_EQ(setup_app_state(*first), std::nullopt);
  EXPECT_EQ(call(*first, "create_vault", R"({"key":"a chave do primeiro"})"), resolved("null"));
  // The fixture's copy sees the file the first copy created, so create_vault answers exists. Even
  // the right key then gets locked instead of success, because the directory is held by the other
  // copy.
  EXPECT_EQ(call(app, "create_vault", R"({"key":"a chave do segundo"})"), rejected(sentence(Error::exists)));
  EXPECT_EQ(call(app, "unlock", R"({"key":"a chave do primeiro"})"), rejected(sentence(Error::locked)));
  EXPECT_EQ(call(app, "status"), resolved("\"locked\""));
  EXPECT_EQ(call(*first, "status"), resolved("\"unlocked\""));

  // Destroying the first App is what releases the directory; after that, the same key unlocks the
  // vault in this copy.
  first.reset();
  EXPECT_EQ(call(app, "unlock", R"({"key":"a chave do primeiro"})"), resolved("null"));
  // Held from then on, locked or not.
  EXPECT_EQ(call(app, "lock"), resolved("null"));
  // A third copy started afterwards is kept out, since the fixture's app still holds the directory
  // even though it has locked.
  App third;
  ASSERT_EQ(setup_app_state(third), std::nullopt);
  EXPECT_EQ(call(third, "unlock", R"({"key":"a chave do primeiro"})"), rejected(sentence(Error::locked)));
}

// Lock, and only lock, asks the shell to start the page afresh once it has the answer.
TEST_F(Commands, LockRestartsThePage) {
  // This reply records whether restart_page_after was called before the answer. resolve and reject
  // both pass that flag on, so it is seen whether the command succeeded or failed.
  struct Reply final : shell::CommandReply {
    std::promise<bool>* restarted = nullptr;
    bool restart = false;
    void resolve(SecretString) override { restarted->set_value(restart); }
    void reject(std::string) override { restarted->set_value(restart); }
    void restart_page_after() override { restart = true; }
  };
  // Runs one command and returns the flag captured when it was answered. The reply points at the
  // local promise, which stays alive because answer.get() waits until it is set.
  auto restarts = [&](std::string name, std::string args = "{}") {
    std::promise<bool> restarted;
    auto answer = restarted.get_future();
    auto reply = std::make_unique<Reply>();
    reply->restarted = &restarted;
    shell::CommandCall c{std::move(name), SecretString(args), std::move(reply)};
    EXPECT_TRUE(dispatch_command(app, c));
    return answer.get();
  };
  EXPECT_TRUE(restarts("lock"));  // no vault yet
  EXPECT_FALSE(restarts("status"));
  EXPECT_FALSE(restarts("create_vault", R"({"key":"uma chave comprida"})"));
  // A refused unlock does not restart the page either; only lock does, with or without a vault.
  EXPECT_FALSE(restarts("unlock", R"({"key":"uma chave errada!"})"));
  EXPECT_TRUE(restarts("lock"));
}

// Every command that takes arguments is refused, naming the offending key. The missing-key reason
// is built from the row: inspect_path with {} expects `command inspect_path missing required key
// path`.
TEST_F(Commands, EveryCommandRefusesAnAbsentOrMistypedArgument) {
  ASSERT_EQ(call(app, "create_vault", R"({"key":"uma chave comprida"})"), resolved("null"));
  struct Case {
    const char* name;
    const char* args;
    const char* key;
    const char* why;
  };
  const Case cases[] = {
      {"inspect_path", "{}", "path", "missing"},
      {"hide_file", R"({"folder":"x"})", "path", "missing"},
      {"hide_file", R"({"path":"/a","folder":3})", "folder", "invalid type: integer, expected a string or null"},
      {"open_file", R"({"id":null})", "id", "invalid type: null, expected a string"},
      {"restore_file", R"({"id":"x"})", "dest", "missing"},
      {"create_folder", R"({"parent":"p"})", "name", "missing"},
      {"create_folder", R"({"name":"a","parent":[]})", "parent", "invalid type: sequence, expected a string or null"},
      {"rename_folder", R"({"id":"x"})", "name", "missing"},
      {"delete_folder", R"({"id":{}})", "id", "invalid type: map, expected a string"},
      {"move_items", R"({"folders":[]})", "files", "missing"},
      {"move_items", R"({"files":["a",2],"folders":[]})", "files", "invalid type: integer, expected a string"},
      {"move_items", R"({"files":[],"folders":"a"})", "folders",
       "invalid type: string, expected a sequence of strings"},
      {"thumbnail", "{}", "id", "missing"},
      {"preview", R"({"id":true})", "id", "invalid type: boolean, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + c.args);
    std::string why = std::string_view(c.why) == "missing"
                          ? "command " + std::string(c.name) + " missing required key " + c.key
                          : std::string(c.why);
    EXPECT_EQ(call(app, c.name, c.args),
              rejected("invalid args `" + std::string(c.key) + "` for command `" + c.name + "`: " + why));
  }
  // The listing of the unlocked vault is still empty afterwards, so none of the refused calls
  // changed it.
  EXPECT_EQ(call(app, "list_files"), resolved(R"({"folders":[],"files":[]})"));
}

// No vault is ever created in this test, and every argument here is well formed. The locked
// refusal therefore comes from the vault's state, not from reading the arguments.
TEST_F(Commands, EveryVaultCommandAnswersLockedWhileLocked) {
  for (const auto& [name, args] : std::vector<std::pair<const char*, const char*>>{
           {"list_files", "{}"},
           {"inspect_path", R"({"path":"/etc/hostname"})"},
           {"hide_file", R"({"path":"/etc/hostname"})"},
           {"open_file", R"({"id":"x"})"},
           {"restore_file", R"({"id":"x","dest":"/tmp/x"})"},
           {"create_folder", R"({"name":"a"})"},
           {"rename_folder", R"({"id":"x","name":"b"})"},
           {"delete_folder", R"({"id":"x"})"},
           {"move_items", R"({"files":[],"folders":[]})"},
           {"thumbnail", R"({"id":"x"})"},
           {"preview", R"({"id":"x"})"},
       }) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call(app, name, args), rejected(sentence(Error::locked)));
  }
}

TEST_F(Commands, TheFolderAndFileCommandsWorkTogether) {
  ASSERT_EQ(call(app, "create_vault", R"({"key":"uma chave comprida"})"), resolved("null"));
  fs::path doc = tmp / "nota.txt";
  std::ofstream(doc) << "conteúdo";
  std::string doc_json;
  append_json_string(doc_json, doc.string());

  // The reply shows the name trimmed to Docs. A later top-level create of docs is refused as
  // folder_exists, so the name comparison ignores case at least for this pair.
  test::Outcome folder = call(app, "create_folder", R"({"name":"  Docs "})");  // no parent: the top level
  ASSERT_TRUE(folder.ok) << folder.text;
  auto folder_id = nlohmann::json::parse(folder.text)["id"].get<std::string>();
  EXPECT_EQ(nlohmann::json::parse(folder.text)["name"], "Docs");
  EXPECT_EQ(nlohmann::json::parse(folder.text)["parent"], nullptr);
  EXPECT_EQ(call(app, "create_folder", R"({"name":"docs","parent":null})"), rejected(sentence(Error::folder_exists)));

  // The size is counted in bytes: the text holds eight letters, and one of them takes two bytes in
  // UTF-8, giving 9.
  EXPECT_EQ(call(app, "inspect_path", R"({"path":)" + doc_json + "}"), resolved(R"({"name":"nota.txt","size":9})"));
  test::Outcome hidden = call(app, "hide_file", R"({"path":)" + doc_json + "}");  // no folder: the top level
  ASSERT_TRUE(hidden.ok) << hidden.text;
  auto item = nlohmann::json::parse(hidden.text);
  EXPECT_EQ(item["name"], "nota.txt");
  EXPECT_EQ(item["folder"], nullptr);
  // The reply carries no key field, and the plaintext file is gone from its original place.
  EXPECT_FALSE(item.contains("key"));
  EXPECT_FALSE(fs::exists(doc));
  std::string id = item["id"];
  std::string id_json = "\"" + id + "\"";

  EXPECT_EQ(call(app, "thumbnail", R"({"id":)" + id_json + "}"), resolved("null"));  // not a picture
  EXPECT_EQ(call(app, "preview", R"({"id":)" + id_json + "}"), resolved("null"));
  // The file is moved into the folder by id. A move with both lists empty also answers null.
  EXPECT_EQ(call(app, "move_items", R"({"files":[)" + id_json + R"(],"folders":[],"target":")" + folder_id + "\"}"),
            resolved("null"));
  EXPECT_EQ(call(app, "move_items", R"({"files":[],"folders":[]})"), resolved("null"));
  EXPECT_EQ(call(app, "rename_folder", R"({"id":")" + folder_id + R"(","name":"Papéis"})"), resolved("null"));
  auto listing = nlohmann::json::parse(call(app, "list_files").text);
  EXPECT_EQ(listing["folders"][0]["name"], "Papéis");
  EXPECT_EQ(listing["files"][0]["folder"], folder_id);
  // A folder that still holds the moved file cannot be deleted.
  EXPECT_EQ(call(app, "delete_folder", R"({"id":")" + folder_id + "\"}"),
            rejected(sentence(Error::folder_not_empty)));

  std::string dest_json;
  append_json_string(dest_json, (tmp / "de volta.txt").string());
  // Restoring writes the plaintext to dest and takes the item out of the vault. That is why
  // open_file then answers not_found and the folder can finally be deleted.
  EXPECT_EQ(call(app, "restore_file", R"({"id":)" + id_json + R"(,"dest":)" + dest_json + "}"), resolved("null"));
  EXPECT_EQ(test::read_text(tmp / "de volta.txt"), "conteúdo");
  EXPECT_EQ(call(app, "open_file", R"({"id":)" + id_json + "}"), rejected(sentence(Error::not_found)));
  EXPECT_EQ(call(app, "delete_folder", R"({"id":")" + folder_id + "\"}"), resolved("null"));
  EXPECT_EQ(call(app, "list_files"), resolved(R"({"folders":[],"files":[]})"));
}

// A NUL in a destination that has a parent is refused where the system would
// refuse it: creating the temporary file in the parent, or renaming it onto
// the name; every earlier check answers first.
TEST_F(Commands, RestoreRefusesANulInTheDestinationInItsTurn) {
  using namespace std::string_literals;
  // Builds the arguments with both values passed through append_json_string, so the NUL inside a
  // destination goes into JSON in its escaped form.
  auto args = [](const std::string& id, const std::string& dest) {
    std::string a = R"({"id":)";
    append_json_string(a, id);
    a += R"(,"dest":)";
    append_json_string(a, dest);
    return a + "}";
  };
  // in_name puts the NUL in the last component and in_parent puts it in the parent's name. The s
  // suffix keeps the embedded NUL, where a plain literal would end the text at it.
  const std::string in_name = (tmp / "x").string() + "\0y"s;
  const std::string in_parent = (tmp / "d").string() + "\0ir/x"s;
  ASSERT_EQ(call(app, "create_vault", R"({"key":"uma chave comprida"})"), resolved("null"));
  ASSERT_EQ(call(app, "lock"), resolved("null"));
  // The order of checks is traced step by step: locked comes first, then an unknown id gives
  // not_found, and only after that is the destination used.
  EXPECT_EQ(call(app, "restore_file", args("x", in_name)), rejected(sentence(Error::locked)));
  ASSERT_EQ(call(app, "unlock", R"({"key":"uma chave comprida"})"), resolved("null"));
  EXPECT_EQ(call(app, "restore_file", args("x", in_name)), rejected(sentence(Error::not_found)));

  std::ofstream(tmp / "nota.txt") << "texto";
  std::string path_json;
  append_json_string(path_json, (tmp / "nota.txt").string());
  test::Outcome hidden = call(app, "hide_file", R"({"path":)" + path_json + "}");
  ASSERT_TRUE(hidden.ok) << hidden.text;
  const std::string id = nlohmann::json::parse(hidden.text)["id"];
  // With a real id, both destinations fail as cant_save. The listing of tmp then holds only home,
  // so neither a temporary file nor the destination was left behind.
  for (const std::string& dest : {in_name, in_parent}) {
    // The trace shows only the part of the destination after the test's directory, NUL included.
    SCOPED_TRACE(dest.substr(tmp.path().string().size()));
    EXPECT_EQ(call(app, "restore_file", args(id, dest)), rejected(sentence(Error::cant_save)));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(tmp.path())) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"home"}) << "no temporary file, no destination";
  }
  // The blob is read before the name is given: a missing one answers first.
  fs::rename(vault_dir / "files" / (id + ".bw"), tmp / "away.bw");
  // With the blob moved away, the same NUL destination now answers blob_missing, not cant_save.
  EXPECT_EQ(call(app, "restore_file", args(id, in_name)), rejected(sentence(Error::blob_missing)));
  fs::rename(tmp / "away.bw", vault_dir / "files" / (id + ".bw"));
  // The item is still listed after all those failures, so a refused restore does not drop it from
  // the vault.
  auto listing = nlohmann::json::parse(call(app, "list_files").text);
  EXPECT_EQ(listing["files"].size(), 1u);
  std::string good = args(id, (tmp / "de volta.txt").string());
  EXPECT_EQ(call(app, "restore_file", good), resolved("null"));
  EXPECT_EQ(test::read_text(tmp / "de volta.txt"), "texto");
}

// setup_app_state is never called here, so the App has no state and each command is refused with a
// text that names it.
TEST(Dispatch, BeforeTheStateIsRegisteredCommandsAreRefused) {
  App app;
  EXPECT_EQ(call(app, "status"), rejected("state not managed for command `status`"));
  EXPECT_EQ(call(app, "unlock", R"({"key":"uma chave comprida"})"),
            rejected("state not managed for command `unlock`"));
}

// The real xdg-open in a desktop the test pins: no display, so no desktop's
// defaults are asked; no desktop environment, session bus or mailcap of the
// machine's; BROWSER names a small script of the test's own, the only way
// left to open anything. It records what it was given and does what the test
// says. What it records is awaited as a file that appears whole.
class Launcher : public Commands {
 protected:
  // Clears every variable that could lead xdg-open to a desktop's own opener. It also points the
  // XDG config and data searches at an empty directory, supplies an empty mailcap, and gives a bus
  // address whose socket does not exist.
  void SetUp() override {
    Commands::SetUp();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP",
                             "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID",
                             "LXQT_SESSION_CONFIG", "DESKTOP", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME",
                             "BW_LAUNCHER_WAIT_MS"}) {
      ::unsetenv(name);
    }
    fs::create_directories(tmp / "none");
    ::setenv("XDG_CONFIG_DIRS", (tmp / "none").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (tmp / "none").c_str(), 1);
    // Flushing the stream creates the mailcap file empty.
    std::ofstream(tmp / "mailcap").flush();
    ::setenv("MAILCAPS", (tmp / "mailcap").c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (tmp / "no-bus").string()).c_str(), 1);
  }
  // Each call rewrites the same script, so a test can swap the opener between calls.
  void use_browser(const std::string& body) {
    fs::create_directories(tmp / "bin");
    test::write_script(tmp / "bin/browser", body);
    ::setenv("BROWSER", (tmp / "bin/browser").c_str(), 1);
  }
  // Shell text that writes `what` to the file `name` in one rename.
  std::string record(const std::string& what, const std::string& name) {
    // recorded() polls only for the file to exist. Writing to the .part name first and then moving
    // it keeps recorded() from reading a half-written file.
    std::string p = (tmp / name).string();
    return "printf '%s\\n' " + what + " > \"" + p + ".part\"; mv \"" + p + ".part\" \"" + p + "\"";
  }
  // A new vault with one file hidden in it; the arguments naming that file.
  std::string hidden_file_args(const std::string& name, const std::string& content) {
    // Returns empty on any failure, so the caller's ASSERT stops the test. On success it gives the
    // JSON object whose id is the hidden file's.
    if (call(app, "create_vault", R"({"key":"uma chave comprida"})") != resolved("null")) return {};
    std::ofstream(tmp / name) << content;
    std::string path_json;
    append_json_string(path_json, (tmp / name).string());
    test::Outcome hidden = call(app, "hide_file", R"({"path":)" + path_json + "}");
    if (!hidden.ok) return {};
    return R"({"id":")" + nlohmann::json::parse(hidden.text)["id"].get<std::string>() + "\"}";
  }
  std::string recorded(const std::string& name) {
    // Polls every 10 ms up to 3000 times, about 30 seconds, then reads whatever is there; the text
    // is empty if the file never appeared.
    for (int i = 0; i < 3000 && !fs::exists(tmp / name); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return test::read_text(tmp / name);
  }
};

TEST_F(Launcher, OpenSupportHandsTheSupportPageToTheBrowser) {
  // The script records its argument count and its first argument. The expectation is one argument,
  // the support page address, each on its own line.
  use_browser(record("\"$#\" \"$1\"", "opened"));
  EXPECT_EQ(call(app, "open_support"), resolved("null"));
  EXPECT_EQ(recorded("opened"), "1\n" + std::string(support_url()) + "\n");
  EXPECT_TRUE(support_url().starts_with("https://"));
  EXPECT_TRUE(support_url().ends_with("/suporte.html"));
}

TEST_F(Launcher, OpenFileHandsADecryptedCopyToTheOpener) {
  std::string id_args = hidden_file_args("carta.txt", "olá");
  ASSERT_FALSE(id_args.empty());

  // The script prints the contents of the file it was given and then its path, so the test learns
  // both what the opener saw and where the copy lives.
  use_browser(record("\"$(cat \"$1\")\" \"$1\"", "opened"));
  EXPECT_EQ(call(app, "open_file", id_args), resolved("null"));
  std::string seen = recorded("opened");
  EXPECT_TRUE(seen.starts_with("olá\n")) << seen;
  // The path is the second line: it starts after the first newline, and the length subtracts that
  // index plus two to drop both the first and the trailing newline.
  fs::path copy = seen.substr(seen.find('\n') + 1, seen.size() - seen.find('\n') - 2);
  EXPECT_EQ(copy.filename(), "carta.txt");
  // The copy lies inside the vault's temp_dir, and locking the vault removes it.
  EXPECT_TRUE(copy.string().starts_with(app.app_state()->vault.temp_dir.string() + "/"));
  EXPECT_EQ(call(app, "lock"), resolved("null"));
  EXPECT_FALSE(fs::exists(copy));
}

// With no program that can open it xdg-open ends at once with status 3: each
// command answers its own sentence, and the copy stays until the lock.
TEST_F(Launcher, WhenNothingCanOpenItEachCommandSaysSo) {
  std::string id_args = hidden_file_args("carta.txt", "olá");
  ASSERT_FALSE(id_args.empty());
  // A test build waits as long as a loaded machine may need to fail.
  ::setenv("BW_LAUNCHER_WAIT_MS", "60000", 1);
  const fs::path temp_dir = app.app_state()->vault.temp_dir;
  // Counts regular files anywhere under temp_dir, or zero when the directory does not exist.
  auto copies = [&] {
    std::size_t n = 0;
    if (fs::exists(temp_dir))
      for (const auto& e : fs::recursive_directory_iterator(temp_dir)) n += e.is_regular_file();
    return n;
  };
  std::size_t expected_copies = 0;
  // An opener that exits with failure and one that kills its own shell both make open_file reject
  // with no_program and open_support with browser. Each open_file leaves one more copy, so the
  // count goes to 1 and then 2.
  for (const char* opener : {"exit 1", "kill -KILL $$"}) {
    SCOPED_TRACE(opener);
    use_browser(opener);
    EXPECT_EQ(call(app, "open_file", id_args), rejected(sentence(Error::no_program)));
    EXPECT_EQ(copies(), ++expected_copies);
    EXPECT_EQ(call(app, "open_support"), rejected(sentence(Error::browser)));
  }
  EXPECT_EQ(call(app, "status"), resolved("\"unlocked\""));
  EXPECT_EQ(call(app, "lock"), resolved("null"));
  // Locking the vault removes every copy left by the failed opens.
  EXPECT_EQ(copies(), 0u);
}

// A viewer that stays open as long as the user looks at the file: the call
// answers once the launcher's short wait is over, and the next command is not
// held up.
TEST_F(Launcher, OpenFileAndOpenSupportNeverWaitForTheOpenedProgram) {
  std::string id_args = hidden_file_args("foto.txt", "x");
  ASSERT_FALSE(id_args.empty());

  // It notes its launcher too: xdg-open tries a browser that ends badly once
  // more, so the launcher goes first.
  use_browser(record("\"$PPID $$\"", "viewer") + "; exec sleep 600");
  for (const auto& [name, args] : {std::pair{"open_file", id_args}, std::pair{"open_support", std::string("{}")}}) {
    SCOPED_TRACE(name);
    // The record is removed before each call, so recorded() waits for this call's viewer and not
    // the last one's.
    fs::remove(tmp / "viewer");
    auto answer = test::send(app, name, args);
    ASSERT_TRUE(answer);
    // The bound keeps a launcher that waits from hanging the run; it measures nothing.
    bool answered = test::answered_within(*answer, std::chrono::seconds(120));
    pid_t launcher = 0, viewer = 0;
    // Reads two numbers, the launcher's pid and then the viewer's own; both stay 0 if nothing was
    // recorded.
    std::istringstream(recorded("viewer")) >> launcher >> viewer;
    auto end_both = [&] {
      // A pid of 0 is skipped, because kill with 0 would signal the whole process group of the
      // test.
      for (pid_t p : {launcher, viewer})
        if (p > 0) ::kill(p, SIGKILL);
    };
    EXPECT_TRUE(answered);
    // Signal 0 only tests that the process exists. A live viewer shows that the answer came
    // without waiting for the viewer to end.
    EXPECT_EQ(::kill(viewer, 0), 0) << "the viewer still runs";
    // Without an answer, both processes are ended before status is called, and answer->get() is
    // skipped below so the test cannot block on it.
    if (!answered) end_both();
    // Status answers while the viewer is still running, so the opened program does not hold up
    // later commands.
    EXPECT_EQ(call(app, "status"), resolved("\"unlocked\""));
    end_both();
    if (answered) {
      EXPECT_EQ(answer->get(), resolved("null"));
    }
  }
}

// Holding state.lock stands in for a long command. status and lock queue behind it, while
// open_support answers at once, so open_support does not take that lock.
TEST_F(Launcher, CommandsWaitForTheLockButOpenSupportDoesNot) {
  use_browser("exit 0");
  AppState& state = *app.app_state();
  std::unique_lock running(state.lock);  // a long command holds the vault
  auto status = test::send(app, "status");
  auto lock = test::send(app, "lock");
  ASSERT_TRUE(status && lock);
  EXPECT_EQ(call(app, "open_support"), resolved("null"));
  EXPECT_FALSE(test::answered_within(*status, std::chrono::milliseconds(100)));
  EXPECT_FALSE(test::answered_within(*lock, std::chrono::milliseconds(1)));
  running.unlock();
  // Once the lock is released both answer; status says none because this fixture never created a
  // vault.
  EXPECT_EQ(status->get(), resolved("\"none\""));
  EXPECT_EQ(lock->get(), resolved("null"));
}

// Forty calls alternate lock and status on one unlocked vault, and each must be answered ok. Only
// lock's text is compared, because status depends on whether a lock ran before it.
TEST_F(Commands, CallsAtTheSameTimeAllGetTheirAnswers) {
  ASSERT_EQ(call(app, "create_vault", R"({"key":"uma chave comprida"})"), resolved("null"));
  std::vector<std::future<test::Outcome>> answers;
  // The future is taken with * without a check; both names are in the command table, so send
  // always takes them.
  for (int i = 0; i < 40; ++i) answers.push_back(*test::send(app, i % 2 ? "status" : "lock"));
  for (int i = 0; i < 40; ++i) {
    test::Outcome o = answers[i].get();
    EXPECT_TRUE(o.ok);
    if (i % 2 == 0) {
      EXPECT_EQ(o.text, "null");
    }
  }
}

}  // namespace
}  // namespace bw
