// The application's directories, the start-up hook and the lock at exit.
#include <gtest/gtest.h>
#include <pwd.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include "../vault/test_util.h"
#include "app_test_util.h"
#include "platform/process.h"

namespace bw {
namespace {

namespace fs = std::filesystem;

void set_env(const char* name, const char* value) {
  if (value == nullptr) {
    ::unsetenv(name);
  } else {
    ::setenv(name, value, 1);
  }
}

std::string user_db_home() {
  passwd* pw = ::getpwuid(::getuid());
  return pw != nullptr ? pw->pw_dir : "";
}

TEST(AppDirs, FollowTheEnvironment) {
  const std::string uid = std::to_string(::getuid());
  struct Case {
    const char* home;
    const char* xdg_data;
    const char* tmpdir;
    std::string vault_dir;
    std::string temp_dir;
  };
  const Case cases[] = {
      {"/Users/x", nullptr, "/var/t", "/Users/x/.local/share/com.burrowwarden.app/vault", "/var/t/Burrowlock"},
      {"/Users/x", "/data", "/var/t/", "/data/com.burrowwarden.app/vault", "/var/t/Burrowlock"},
      // A relative XDG_DATA_HOME is not a place: the home directory's default.
      {"/Users/x", "rel", nullptr, "/Users/x/.local/share/com.burrowwarden.app/vault", "/tmp/Burrowlock-" + uid},
      // The shared /tmp, whether named or fallen back on, gets a name of this user.
      {"/h", nullptr, "", "/h/.local/share/com.burrowwarden.app/vault", "/tmp/Burrowlock-" + uid},
      {"/h", nullptr, "relative/tmp", "/h/.local/share/com.burrowwarden.app/vault", "/tmp/Burrowlock-" + uid},
      {"/h", nullptr, "/tmp", "/h/.local/share/com.burrowwarden.app/vault", "/tmp/Burrowlock-" + uid},
      // No HOME, or an empty one: the user database's home directory.
      {nullptr, nullptr, "/t", user_db_home() + "/.local/share/com.burrowwarden.app/vault", "/t/Burrowlock"},
      {"", nullptr, "/t", user_db_home() + "/.local/share/com.burrowwarden.app/vault", "/t/Burrowlock"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vault_dir + " " + c.temp_dir);
    set_env("HOME", c.home);
    set_env("XDG_DATA_HOME", c.xdg_data);
    set_env("TMPDIR", c.tmpdir);
    auto dirs = app_dirs();
    ASSERT_TRUE(dirs.has_value());
    EXPECT_EQ(dirs->vault_dir, c.vault_dir);
    EXPECT_EQ(dirs->temp_dir, c.temp_dir);
  }
}

TEST(AppDirs, NoHomeAtAllIsASetUpFailure) {
  // Needs a user id without an entry in the user database: only root can take one.
  constexpr uid_t kNobodyKnown = 54321;
  if (::geteuid() != 0 || ::getpwuid(kNobodyKnown) != nullptr) GTEST_SKIP() << "needs root and a free user id";
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::unsetenv("HOME");
    ::unsetenv("XDG_DATA_HOME");
    if (::setuid(kNobodyKnown) != 0) ::_exit(3);
    App app;
    auto failure = setup_app_state(app);
    ::_exit(failure.has_value() && !failure->empty() && app.app_state() == nullptr ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

class StartUp : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", (tmp / "home").c_str(), 1);
    ::setenv("TMPDIR", (tmp / "t").c_str(), 1);
    // Every place the application keeps things follows the test's home.
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) ::unsetenv(name);
    vault_dir = tmp / "home/.local/share/com.burrowwarden.app/vault";
    temp_dir = tmp / "t/Burrowlock";
  }
  // Started, with a vault unlocked and a decrypted copy in the temporary directory.
  void open_with_a_copy(App& app) {
    ASSERT_EQ(setup_app_state(app), std::nullopt);
    ASSERT_EQ(test::call(app, "create_vault", R"({"key":"uma chave comprida"})"), test::resolved("null"));
    fs::create_directories(temp_dir / "x");
    std::ofstream(temp_dir / "x/copy.txt") << "plain";
  }
  test::TempDir tmp;
  fs::path vault_dir, temp_dir;
};

TEST_F(StartUp, DeletesTheCopiesOfAnEarlierRunAndStartsLocked) {
  fs::create_directories(temp_dir / "abc");
  std::ofstream(temp_dir / "abc/photo.jpg") << "decrypted";
  App app;
  ASSERT_EQ(setup_app_state(app), std::nullopt);
  EXPECT_FALSE(fs::exists(temp_dir));
  ASSERT_NE(app.app_state(), nullptr);
  EXPECT_EQ(app.app_state()->vault.vault_dir, vault_dir);
  EXPECT_EQ(app.app_state()->vault.temp_dir, temp_dir);
  EXPECT_FALSE(app.app_state()->vault.unlocked_vault.has_value());
  EXPECT_EQ(test::call(app, "status"), test::resolved("\"none\""));
  // A first start creates neither directory.
  EXPECT_FALSE(fs::exists(vault_dir));
  EXPECT_FALSE(fs::exists(tmp / "home/.local"));
}

TEST_F(StartUp, GoesOnWithoutATemporaryDirectory) {
  App app;
  EXPECT_EQ(setup_app_state(app), std::nullopt);
  EXPECT_EQ(test::call(app, "status"), test::resolved("\"none\""));
}

TEST_F(StartUp, ExitWaitsForTheRunningCommandThenLocks) {
  App app;
  ASSERT_NO_FATAL_FAILURE(open_with_a_copy(app));

  AppState& state = *app.app_state();
  std::unique_lock running(state.lock);  // a command in the middle of its work
  std::atomic<pid_t> exit_tid{0};
  std::thread exit_event([&] {
    exit_tid = static_cast<pid_t>(::gettid());
    on_run_event(app, shell::RunEvent::exit);
  });
  // Until the exit's thread waits for the lock (a futex wait, as the kernel
  // reports its system call), nothing can be told of it.
  auto waits = [&] {
    if (exit_tid == 0) return false;
    std::ifstream in("/proc/self/task/" + std::to_string(exit_tid) + "/syscall");
    std::string number;
    return in >> number && number == std::to_string(SYS_futex);
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!waits() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_TRUE(waits());
  EXPECT_TRUE(state.vault.unlocked_vault.has_value());  // not yet: the exit waits
  running.unlock();
  exit_event.join();
  EXPECT_FALSE(state.vault.unlocked_vault.has_value());
  EXPECT_FALSE(fs::exists(temp_dir));

  // A call still queued behind the exit cannot unlock the vault again; status
  // and lock still answer, about the vault the exit locked.
  EXPECT_FALSE(test::call(app, "unlock", R"({"key":"uma chave comprida"})").ok);
  EXPECT_EQ(test::call(app, "status"), test::resolved("\"locked\""));
  EXPECT_EQ(test::call(app, "lock"), test::resolved("null"));
}

// The page cannot be loaded again: nothing on screen can lock the vault, so it
// is locked as at exit, and stays so while the application tells the user.
TEST_F(StartUp, APageLostForGoodLocksTheVaultAsTheExitDoes) {
  App app;
  ASSERT_NO_FATAL_FAILURE(open_with_a_copy(app));
  on_run_event(app, shell::RunEvent::page_lost);
  EXPECT_FALSE(app.app_state()->vault.unlocked_vault.has_value());
  EXPECT_FALSE(fs::exists(temp_dir));
  EXPECT_FALSE(test::call(app, "unlock", R"({"key":"uma chave comprida"})").ok);
  EXPECT_EQ(test::call(app, "status"), test::resolved("\"locked\""));
  on_run_event(app, shell::RunEvent::exit);
  EXPECT_EQ(test::call(app, "status"), test::resolved("\"locked\""));
}

TEST_F(StartUp, OtherRunEventsAreIgnored) {
  App app;
  ASSERT_EQ(setup_app_state(app), std::nullopt);
  ASSERT_EQ(test::call(app, "create_vault", R"({"key":"uma chave comprida"})"), test::resolved("null"));
  on_run_event(app, shell::RunEvent::ready);
  on_run_event(app, shell::RunEvent::exit_requested);
  EXPECT_EQ(test::call(app, "status"), test::resolved("\"unlocked\""));
}


// The lock of a directory, in a home and a temporary directory of the test's
// own; TMPDIR names a directory that does not exist until a case makes it,
// and the machine's temporary directory is one of the test's too.
class Claims : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", (tmp / "home").c_str(), 1);
    ::setenv("TMPDIR", (tmp / "t").c_str(), 1);
    for (const char* name : {"XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) ::unsetenv(name);
    fs::create_directories(tmp / "home");
    fs::create_directories(tmp / "machine");
    name = "Burrowlock-" + platform::directory_key(vault) + ".lock";
  }
  platform::Claim claim() {
    return platform::claim_for_life(vault, "Burrowlock", "com.burrowwarden.app", tmp / "machine");
  }
  fs::path runtime() {
    fs::create_directory(tmp / "run");
    fs::permissions(tmp / "run", fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", (tmp / "run").c_str(), 1);
    return tmp / "run";
  }
  // A directory of its own for the next claim.
  void next_vault(const char* below) {
    vault /= below;
    name = "Burrowlock-" + platform::directory_key(vault) + ".lock";
  }
  test::TempDir tmp;
  fs::path vault = tmp / "home/.local/share/com.burrowwarden.app/vault";
  fs::path cache = tmp / "home/.cache/com.burrowwarden.app/locks";
  const std::string own = "Burrowlock-locks-" + std::to_string(::geteuid());
  fs::path machine = tmp / "machine" / own;
  fs::path last = tmp / "t" / own;
  std::string name;
};

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST_F(Claims, TakeEveryPrivatePlaceThatCanHoldTheLock) {
  // Without a runtime directory and with TMPDIR missing: below the cache
  // directory and in the machine's temporary directory, both made private,
  // and nothing in TMPDIR.
  auto c = claim();
  EXPECT_EQ(c.result, platform::LockResult::taken);
  EXPECT_TRUE(fs::is_regular_file(cache / name));
  EXPECT_TRUE(fs::is_regular_file(machine / name));
  EXPECT_EQ(mode_of(cache), 0700u);
  EXPECT_EQ(mode_of(tmp / "home/.cache"), 0700u);
  EXPECT_EQ(mode_of(machine), 0700u);
  EXPECT_EQ(mode_of(machine / name), 0600u);
  EXPECT_FALSE(fs::exists(tmp / "t"));

  // With one, there as well, so that this copy meets one started without it.
  fs::path run = runtime();
  next_vault("other");
  EXPECT_EQ(claim().result, platform::LockResult::taken);
  for (const fs::path& place : {run, cache, machine}) EXPECT_TRUE(fs::is_regular_file(place / name)) << place;
}

TEST_F(Claims, APlaceThatIsNotPrivatelyOursIsPassedOver) {
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> spoil;
    bool root_only;
  };
  const Case cases[] = {
      {"another user's directory", [](const fs::path& p) {
         fs::create_directories(p);
         ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
       }, true},
      {"a link to a directory of ours", [this](const fs::path& p) {
         fs::create_directories(tmp / "elsewhere");
         fs::create_directories(p.parent_path());
         fs::create_directory_symlink(tmp / "elsewhere", p);
       }, false},
      {"a link in place of the lock file", [this](const fs::path& p) {
         fs::create_directories(p);
         fs::create_symlink(tmp / "elsewhere.lock", p / name);
       }, false},
  };
  const char* left_out = nullptr;
  for (const Case& c : cases) {
    if (c.root_only && !root) {
      left_out = c.what;
      continue;
    }
    // Either place spoiled, the other holds the lock; both, the last resort does.
    for (int spoiled : {1, 2, 3}) {
      SCOPED_TRACE(std::string(c.what) + " " + std::to_string(spoiled));
      for (const fs::path& p : {tmp / "home/.cache", tmp / "t", machine, tmp / "elsewhere"}) fs::remove_all(p);
      fs::create_directory(tmp / "t");
      next_vault("x");
      if (spoiled & 1) c.spoil(cache);
      if (spoiled & 2) c.spoil(machine);
      EXPECT_EQ(claim().result, platform::LockResult::taken);
      EXPECT_EQ(fs::is_regular_file(cache / name), !(spoiled & 1));
      EXPECT_EQ(fs::is_regular_file(machine / name), !(spoiled & 2));
      EXPECT_EQ(fs::is_regular_file(last / name), spoiled == 3);
      if (spoiled == 3) {
        EXPECT_EQ(mode_of(last), 0700u);
      }
      EXPECT_FALSE(fs::exists(tmp / "elsewhere.lock"));
      EXPECT_TRUE(!fs::exists(tmp / "elsewhere") || fs::is_empty(tmp / "elsewhere"));
    }
  }
  if (left_out != nullptr) GTEST_SKIP() << "left out, as only root can make it: " << left_out;
}

TEST_F(Claims, OursButOpenToOthersIsNarrowed) {
  fs::create_directories(cache);
  fs::permissions(cache, fs::perms::all);
  EXPECT_EQ(claim().result, platform::LockResult::taken);
  EXPECT_EQ(mode_of(cache), 0700u);
  EXPECT_TRUE(fs::is_regular_file(cache / name));
}

TEST_F(Claims, NoPlaceAtAllNamesEveryPlaceTried) {
  fs::create_directories(cache.parent_path());
  std::ofstream(cache) << "not a directory";
  std::ofstream(machine) << "not a directory";
  auto c = claim();
  EXPECT_EQ(c.result, platform::LockResult::failed);
  ASSERT_EQ(c.refused.size(), 3u);
  EXPECT_EQ(c.refused[0].rfind((cache / name).string() + " (", 0), 0u) << c.refused[0];
  EXPECT_EQ(c.refused[1].rfind((machine / name).string() + " (", 0), 0u) << c.refused[1];
  EXPECT_EQ(c.refused[2].rfind((last / name).string() + " (", 0), 0u) << c.refused[2];
}

TEST_F(Claims, OnlyARunningClaimStopsOne) {
  ASSERT_EQ(claim().result, platform::LockResult::taken);
  EXPECT_EQ(claim().result, platform::LockResult::held_elsewhere);
  // Without the runtime directory the first claim had, and with one it did not have.
  fs::path first_vault = vault;
  vault = tmp / "second";
  runtime();
  ASSERT_EQ(claim().result, platform::LockResult::taken);
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(claim().result, platform::LockResult::held_elsewhere);
  // Nor its cache directory: the machine's temporary directory is common to both.
  ::setenv("XDG_CACHE_HOME", (tmp / "other-cache").c_str(), 1);
  EXPECT_EQ(claim().result, platform::LockResult::held_elsewhere);
  ::unsetenv("XDG_CACHE_HOME");
  runtime();
  vault = first_vault;
  EXPECT_EQ(claim().result, platform::LockResult::held_elsewhere);
  // Another directory is another lock.
  vault = tmp / "third";
  EXPECT_EQ(claim().result, platform::LockResult::taken);
}

// The vault directory's lock file: only the owner can open it, so only the
// owner's copies can hold it.
TEST_F(Claims, TheVaultsLockFileIsTheOwnersAlone) {
  const fs::path dir = tmp / "vault", lock = dir / "claim.lock";
  UniqueFd held;
  EXPECT_EQ(platform::lock_in_directory(dir, "claim.lock", held), platform::LockResult::failed);
  EXPECT_FALSE(fs::exists(dir));  // nothing made while there is no vault

  fs::create_directory(dir);
  // Anybody who can open the directory can lock it: that stops nothing.
  UniqueFd on_dir(::open(dir.c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_EQ(::flock(on_dir.get(), LOCK_EX | LOCK_NB), 0);
  const mode_t old = ::umask(0);
  EXPECT_EQ(platform::lock_in_directory(dir, "claim.lock", held), platform::LockResult::taken);
  ::umask(old);
  EXPECT_EQ(mode_of(lock), 0600u);
  UniqueFd again;
  EXPECT_EQ(platform::lock_in_directory(dir, "claim.lock", again), platform::LockResult::held_elsewhere);
  // Another spelling of the directory is the same claim.
  fs::create_directory_symlink(dir, tmp / "link");
  EXPECT_EQ(platform::lock_in_directory(tmp / "link", "claim.lock", again), platform::LockResult::held_elsewhere);
  held.reset();

  // What else stands in the lock file's place, in a directory of ours, is
  // replaced; what a link led to is left alone.
  fs::remove(lock);
  std::ofstream(tmp / "target") << "kept";
  fs::create_symlink(tmp / "target", lock);
  EXPECT_EQ(platform::lock_in_directory(dir, "claim.lock", held), platform::LockResult::taken);
  EXPECT_EQ(mode_of(lock), 0600u);
  EXPECT_EQ(test::read_text(tmp / "target"), "kept");
  held.reset();
  if (::geteuid() != 0) GTEST_SKIP() << "left out, as only root can make it: another user's lock file";
  // Another user's, which that user holds locked.
  fs::remove(lock);
  std::ofstream(lock).close();
  ASSERT_EQ(::chown(lock.c_str(), 65534, 65534), 0);
  UniqueFd theirs(::open(lock.c_str(), O_RDONLY));
  ASSERT_EQ(::flock(theirs.get(), LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(platform::lock_in_directory(dir, "claim.lock", held), platform::LockResult::taken);
  struct stat st {};
  ASSERT_EQ(::lstat(lock.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::geteuid());
  held.reset();
  // In a directory that is not ours it is left as it is, and not used.
  fs::remove(lock);
  std::ofstream(lock).close();
  ASSERT_EQ(::chown(lock.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  EXPECT_EQ(platform::lock_in_directory(dir, "claim.lock", held), platform::LockResult::failed);
  ASSERT_EQ(::lstat(lock.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
}

// The page's storage of an earlier version, in the application-data directory.
TEST_F(StartUp, OldPageStorageMovesToItsOwnPlaceOnce) {
  const fs::path data = tmp / "home/.local/share/com.burrowwarden.app";
  const fs::path to = webview_dirs().data;
  EXPECT_EQ(to, tmp / "home/.config/com.burrowwarden.app/webview");
  EXPECT_EQ(webview_dirs().cache, tmp / "home/.cache/com.burrowwarden.app");
  struct Case {
    const char* what;
    bool vault, new_there, old_is_link;
    bool moved;
  };
  const Case cases[] = {
      {"alone: the application-data directory goes with it", false, false, false, true},
      {"beside a vault", true, false, false, true},
      {"the new place already holds storage", false, true, false, false},
      {"a link", false, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(tmp / "home");
    fs::create_directories(data);
    if (c.vault) std::ofstream(fs::path(vault_dir) += ".json") << "{}";
    if (c.old_is_link) {
      fs::create_directories(tmp / "linked");
      std::ofstream(tmp / "linked/localstorage") << "old";
      fs::create_directory_symlink(tmp / "linked", data / "webview");
    } else {
      fs::create_directories(data / "webview/storage");
      std::ofstream(data / "webview/storage/localstorage") << "old";
    }
    if (c.new_there) {
      fs::create_directories(to / "storage");
      std::ofstream(to / "storage/localstorage") << "new";
    }
    move_old_page_storage(to);
    EXPECT_EQ(fs::exists(fs::symlink_status(data / "webview")), !c.moved);
    if (c.moved) {
      EXPECT_EQ(test::read_text(to / "storage/localstorage"), "old");
      EXPECT_EQ(fs::exists(data), c.vault);
    } else {
      EXPECT_EQ(test::read_text(to / "storage/localstorage"), c.new_there ? "new" : "");
    }
  }
  // Nothing to move: nothing is made.
  fs::remove_all(tmp / "home");
  move_old_page_storage(to);
  EXPECT_FALSE(fs::exists(tmp / "home"));
}

}  // namespace
}  // namespace bw
