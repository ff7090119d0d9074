// What the command workers' stacks hold once a command that handled a key has
// finished: the frames of our code and of the libraries below it are gone from
// below each worker's stack pointer, not only from the live part.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app_test_util.h"
#include "base/base64.h"
#include "vault/keys.h"
#include "vault/vault.h"

#include <nlohmann/json.hpp>

namespace bw {
namespace {

namespace fs = std::filesystem;
using test::call;
using test::resolved;

using Needles = std::map<std::string, std::vector<std::uint8_t>>;

struct Mapping {
  std::uintptr_t start = 0, end = 0;
};

std::vector<Mapping> maps() {
  std::vector<Mapping> out;
  std::ifstream in("/proc/self/maps");
  for (std::string line; std::getline(in, line);) {
    Mapping m;
    char dash = 0;
    std::istringstream fields(line);
    fields >> std::hex >> m.start >> dash >> m.end;
    out.push_back(m);
  }
  return out;
}

// The stack mapping of every thread of this process but the calling one,
// found from the stack pointer the kernel reports for a thread that waits in
// a system call (every worker between two commands).
std::vector<Mapping> other_threads_stacks() {
  std::vector<Mapping> out;
  const auto all = maps();
  const pid_t self = static_cast<pid_t>(::gettid());
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    if (task.path().filename() == std::to_string(self)) continue;
    std::ifstream in(task.path() / "syscall");
    std::vector<std::string> words{std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
    if (words.size() < 3) continue;  // running: not one of ours waiting
    const std::uintptr_t sp = std::stoull(words[words.size() - 2], nullptr, 16);
    for (const Mapping& m : all)
      if (m.start <= sp && sp < m.end) out.push_back(m);
  }
  return out;
}

// Needles found in those stacks, whole mappings read through /proc/self/mem
// (read by the kernel, so no sanitizer sees it as a touch of another frame).
std::vector<std::string> found_on_worker_stacks(const Needles& needles) {
  std::vector<std::string> found;
  const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  EXPECT_GE(mem, 0);
  std::vector<std::uint8_t> data;
  for (const Mapping& m : other_threads_stacks()) {
    data.resize(m.end - m.start);
    const ssize_t n = ::pread(mem, data.data(), data.size(), static_cast<off_t>(m.start));
    if (n <= 0) continue;
    for (const auto& [name, needle] : needles) {
      if (std::search(data.begin(), data.begin() + n, needle.begin(), needle.end()) != data.begin() + n)
        found.push_back(name);
    }
  }
  ::close(mem);
  return found;
}

std::vector<std::uint8_t> bytes_of(std::span<const std::uint8_t> s) { return {s.begin(), s.end()}; }

// A 2 × 2 picture the thumbnail and preview decode (24-bit, bottom to top).
std::vector<std::uint8_t> tiny_bmp() {
  std::vector<std::uint8_t> b = {'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 2, 0, 0, 0, 2, 0,
                                 0,   0,   1, 0, 24, 0, 0, 0, 0, 0, 16, 0, 0, 0, 0x13, 0x0b, 0, 0, 0x13, 0x0b, 0, 0,
                                 0,   0,   0, 0, 0, 0, 0, 0};
  for (int row = 0; row < 2; ++row) b.insert(b.end(), {0, 0, 255, 0, 255, 0, 0, 0});
  return b;
}

constexpr const char* kKey = "uma chave comprida para a pilha";

class WorkerStacks : public test::AppTest {
 protected:

  // The keys worked out here, on this thread, from the vault's files.
  Needles keys() {
    Needles out;
    std::ifstream in(vault_dir / "vault.json");
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto header = parse_vault_header(text);
    EXPECT_TRUE(header);
    auto salt = decode_b64(header->salt);
    const std::string_view key(kKey);
    auto derived = derive_key(std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()), *salt,
                              header->m_cost, header->t_cost, header->p_cost);
    EXPECT_TRUE(derived);
    out["derived key"] = bytes_of(derived->span());
    Vault probe{vault_dir, tmp / "probe", std::nullopt};
    EXPECT_TRUE(unlock_vault(probe, SecretString(kKey)));
    out["master key"] = bytes_of(probe.unlocked_vault->master_key.span());
    for (const Entry& e : probe.unlocked_vault->current_index.entries) {
      out["file key (Base64) " + e.id] = bytes_of(e.key.bytes());
      auto raw = decode_b64(e.key.view());
      out["file key " + e.id] = bytes_of(std::span(*raw));
    }
    return out;
  }
};

TEST_F(WorkerStacks, HoldNoKeyOnceACommandHasFinished) {
  const std::string key_args = std::string(R"({"key":")") + kKey + "\"}";
  ASSERT_EQ(call(app, "create_vault", key_args), resolved("null"));
  ASSERT_EQ(call(app, "lock"), resolved("null"));
  Needles needles = keys();
  EXPECT_EQ(found_on_worker_stacks(needles), std::vector<std::string>{}) << "after create and lock";

  ASSERT_EQ(call(app, "unlock", key_args), resolved("null"));
  ASSERT_EQ(call(app, "lock"), resolved("null"));
  EXPECT_EQ(found_on_worker_stacks(needles), std::vector<std::string>{}) << "after unlock and lock";

  ASSERT_EQ(call(app, "unlock", key_args), resolved("null"));
  const fs::path picture = tmp / "tiny.bmp";
  test::write_bytes(picture, tiny_bmp());
  auto hidden = call(app, "hide_file", nlohmann::json{{"path", picture.string()}}.dump());
  ASSERT_TRUE(hidden.ok) << hidden.text;
  const std::string id = nlohmann::json::parse(hidden.text)["id"];
  const std::string by_id = nlohmann::json{{"id", id}}.dump();
  ASSERT_NE(call(app, "thumbnail", by_id), resolved("null"));
  ASSERT_NE(call(app, "preview", by_id), resolved("null"));
  ASSERT_EQ(call(app, "create_folder", R"({"name":"pasta"})").ok, true);
  ASSERT_EQ(call(app, "lock"), resolved("null"));
  needles = keys();
  ASSERT_EQ(needles.size(), 4u);  // derived, master, one file key in two forms
  ASSERT_EQ(call(app, "unlock", key_args), resolved("null"));
  ASSERT_EQ(call(app, "restore_file", nlohmann::json{{"id", id}, {"dest", (tmp / "back.bmp").string()}}.dump()),
            resolved("null"));
  ASSERT_EQ(call(app, "lock"), resolved("null"));
  EXPECT_EQ(found_on_worker_stacks(needles), std::vector<std::string>{}) << "after hide, pictures, restore and lock";
}

}  // namespace
}  // namespace bw
