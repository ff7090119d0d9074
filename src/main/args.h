// Reading a command's arguments from the JSON object the page sent.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vault/secret.h"

namespace bw {

// The argument object lives in wiping storage: it may hold the vault key. The
// string objects themselves are allocated through the wiping allocator too, so
// even a short text kept inside its string object is zeroed on release.
using WipingText = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;
using ArgsJson =
    nlohmann::basic_json<std::map, std::vector, WipingText, bool, std::int64_t, std::uint64_t, double, WipingAllocator>;

// One command's arguments, read in order; the first refusal is kept and every
// later read gives nothing.
class ArgReader {
 public:
  ArgReader(std::string_view command, std::string_view args_json);

  SecretString secret_text(const char* key);
  std::string text(const char* key);
  std::optional<std::string> optional_text(const char* key);
  std::vector<std::string> texts(const char* key);

  bool ok() const { return refusal_.empty(); }
  // "invalid args `{key}` for command `{command}`: {why}"
  const std::string& refusal() const { return refusal_; }

 private:
  const ArgsJson* find(const char* key, bool required);
  void refuse(const char* key, std::string_view why);

  std::string command_;
  ArgsJson args_;
  std::string refusal_;
};

}  // namespace bw
