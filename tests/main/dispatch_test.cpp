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

// The system opener is found on PATH; a small script stands in for the
// desktop's and records what it was given.
class Launcher : public Commands {
 protected:
  void use_opener(const std::string& body) {
    fs::create_directories(tmp / "bin");
    test::write_script(tmp / "bin/xdg-open", body);
    ::setenv("PATH", (tmp / "bin").c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", saved_path.c_str(), 1); }
  std::string saved_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
};

TEST_F(Launcher, OpenSupportHandsTheSupportPageToTheBrowser) {
  use_opener("printf '%s\\n' \"$#\" \"$1\" > \"" + (tmp / "opened").string() + "\"");
  EXPECT_EQ(call(app, "open_support"), resolved("null"));
  std::string opened = test::read_text(tmp / "opened");
  EXPECT_EQ(opened, "1\n" + std::string(support_url()) + "\n");
  EXPECT_TRUE(support_url().starts_with("https://"));
  EXPECT_TRUE(support_url().ends_with("/suporte.html"));
}

TEST_F(Launcher, OpenSupportFailsWhenTheOpenerFails) {
  use_opener("exit 3");
  EXPECT_EQ(call(app, "open_support"), rejected(sentence(Error::browser)));
  use_opener("kill -9 $$");
  EXPECT_EQ(call(app, "open_support"), rejected(sentence(Error::browser)));
  ::setenv("PATH", (tmp / "empty").c_str(), 1);  // no opener at all
  EXPECT_EQ(call(app, "open_support"), rejected(sentence(Error::browser)));
}

TEST_F(Launcher, CommandsWaitForTheLockButOpenSupportDoesNot) {
  use_opener("exit 0");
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
