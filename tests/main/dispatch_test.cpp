#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "../vault/test_util.h"
#include "app_test_util.h"
#include "main/commands.h"
#include "vault/error.h"

namespace bw {
namespace {

namespace fs = std::filesystem;
using test::call;
using test::rejected;
using test::resolved;

std::string sentence(Error e) { return std::string(error_text(e)); }

class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", (tmp / "home").c_str(), 1);
    ::setenv("TMPDIR", (tmp / "t").c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    ASSERT_EQ(setup_app_state(app), std::nullopt);
    vault_dir = app.app_state()->vault.vault_dir;
  }
  test::TempDir tmp;
  App app;
  fs::path vault_dir;
};

TEST_F(Commands, UnknownNamesAreNotTaken) {
  for (const char* name : {"Status", "status ", " lock", "", "plugin:dialog|open", "statu"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(test::send(app, name), std::nullopt);
  }
}

TEST_F(Commands, RefusedArgumentsLeaveTheVaultAlone) {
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

TEST_F(Commands, StatusAsksOnlyWhetherVaultJsonIsThere) {
  EXPECT_EQ(call(app, "status"), resolved("\"none\""));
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
  EXPECT_EQ(call(app, "create_vault", R"({"key":"curta"})"), rejected(sentence(Error::min_key)));
  EXPECT_EQ(call(app, "status"), resolved("\"none\""));
  EXPECT_EQ(call(app, "create_vault", R"({"key":"uma chave comprida"})"), resolved("null"));
  EXPECT_EQ(call(app, "status"), resolved("\"unlocked\""));
  // Unlocked is the state in memory, whatever happens to the file.
  fs::rename(vault_dir / "vault.json", vault_dir / "vault.json.away");
  EXPECT_EQ(call(app, "status"), resolved("\"unlocked\""));
  fs::rename(vault_dir / "vault.json.away", vault_dir / "vault.json");
  EXPECT_EQ(call(app, "create_vault", R"({"key":"outra chave comprida"})"), rejected(sentence(Error::exists)));

  EXPECT_EQ(call(app, "lock"), resolved("null"));
  EXPECT_EQ(call(app, "lock"), resolved("null"));
  EXPECT_EQ(call(app, "status"), resolved("\"locked\""));
  EXPECT_EQ(call(app, "unlock", R"({"key":"uma chave errada!"})"), rejected(sentence(Error::wrong_key)));
  EXPECT_EQ(call(app, "status"), resolved("\"locked\""));
  EXPECT_EQ(call(app, "unlock", R"({"key":"uma chave comprida"})"), resolved("null"));
  EXPECT_EQ(call(app, "status"), resolved("\"unlocked\""));
}

// The real xdg-open, without a desktop to ask, hands a web address to the
// program named in BROWSER; a small script there stands in for the browser
// and records what it was given.
class Launcher : public Commands {
 protected:
  void SetUp() override {
    Commands::SetUp();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                             "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID"}) {
      ::unsetenv(name);
    }
  }
  void use_browser(const std::string& body) {
    fs::create_directories(tmp / "bin");
    test::write_script(tmp / "bin/browser", body);
    ::setenv("BROWSER", (tmp / "bin/browser").c_str(), 1);
  }
};

TEST_F(Launcher, OpenSupportHandsTheSupportPageToTheBrowser) {
  use_browser("printf '%s\\n' \"$#\" \"$1\" > \"" + (tmp / "opened").string() + "\"");
  EXPECT_EQ(call(app, "open_support"), resolved("null"));
  EXPECT_EQ(test::read_text(tmp / "opened"), "1\n" + std::string(support_url()) + "\n");
  EXPECT_TRUE(support_url().starts_with("https://"));
  EXPECT_TRUE(support_url().ends_with("/suporte.html"));
}

TEST_F(Launcher, OpenSupportFailsWhenNoBrowserCanShowThePage) {
  use_browser("exit 3");
  EXPECT_EQ(call(app, "open_support"), rejected(sentence(Error::browser)));
  use_browser("kill -9 $$");
  EXPECT_EQ(call(app, "open_support"), rejected(sentence(Error::browser)));
}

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
  EXPECT_EQ(status->get(), resolved("\"none\""));
  EXPECT_EQ(lock->get(), resolved("null"));
}

TEST_F(Commands, CallsAtTheSameTimeAllGetTheirAnswers) {
  ASSERT_EQ(call(app, "create_vault", R"({"key":"uma chave comprida"})"), resolved("null"));
  std::vector<std::future<test::Outcome>> answers;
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
