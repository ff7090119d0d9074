// Reading a command's arguments from the JSON object the page sent.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vault/json.h"
#include "base/secret.h"

namespace bw {

// The argument object is read by the engine's own JSON reader, which decodes
// texts straight into wiping storage: it may hold the vault key, and no copy of
// it (not even a scratch buffer of the reader) is left behind unwiped.
using ArgsJson = JsonValue;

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
