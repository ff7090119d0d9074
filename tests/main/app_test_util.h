// Drives dispatch_command the way the shell does, headless.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "../vault/test_util.h"
#include "main/app.h"

namespace bw::test {

struct Outcome {
  bool ok = false;
  std::string text;  // the JSON result, or the rejection text
  bool operator==(const Outcome&) const = default;
};

inline void PrintTo(const Outcome& o, std::ostream* os) { *os << (o.ok ? "resolved " : "rejected ") << o.text; }

inline Outcome resolved(std::string json) { return {true, std::move(json)}; }
inline Outcome rejected(std::string_view text) { return {false, std::string(text)}; }

class PromiseReply final : public shell::CommandReply {
 public:
  explicit PromiseReply(std::promise<Outcome> p) : p_(std::move(p)) {}
  void resolve(SecretString json) override { p_.set_value({true, std::string(json.view())}); }
  void reject(std::string message) override { p_.set_value({false, std::move(message)}); }

 private:
  std::promise<Outcome> p_;
};

// Hands a call to dispatch_command; nothing when it was not taken.
inline std::optional<std::future<Outcome>> send(App& app, std::string name, std::string args = "{}") {
  std::promise<Outcome> p;
  auto f = p.get_future();
  shell::CommandCall call{std::move(name), SecretString(args), std::make_unique<PromiseReply>(std::move(p))};
  if (!dispatch_command(app, call)) return std::nullopt;
  return f;
}

inline Outcome call(App& app, std::string name, std::string args = "{}") {
  auto f = send(app, std::move(name), std::move(args));
  if (!f) return rejected("<not taken>");
  return f->get();
}

inline bool answered_within(std::future<Outcome>& f, std::chrono::milliseconds d) {
  return f.wait_for(d) == std::future_status::ready;
}

// An application with its state set up under a private HOME and TMPDIR, as
// the start-up hook leaves it: locked, no vault yet.
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", (tmp / "home").c_str(), 1);
    ::setenv("TMPDIR", (tmp / "t").c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    ASSERT_EQ(setup_app_state(app), std::nullopt);
    vault_dir = app.app_state()->vault.vault_dir;
  }
  TempDir tmp;
  App app;
  std::filesystem::path vault_dir;
};

// An executable file with the given shell script body.
inline void write_script(const std::filesystem::path& p, const std::string& body) {
  std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
  std::filesystem::permissions(p, std::filesystem::perms::owner_all);
}

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace bw::test
