// Reading a command's arguments from the JSON object the page sent.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.h"

namespace bw {

// Any JSON text as a tree. Texts (which may hold the vault key) live in wiping
// storage; a repeated key keeps its last value.
struct JsonValue {
  enum class Kind { null, boolean, integer, floating, string, array, object };
  Kind kind = Kind::null;
  bool boolean = false;
  SecretString text;  // Kind::string
  // Kind::array: the elements. Kind::object: the members' values, in order,
  // with their keys at the same positions in `keys`.
  std::vector<JsonValue> items;
  std::vector<std::string> keys;

  // The member with this key, or null.
  const JsonValue* find(std::string_view key) const;
};
// None for anything but one whole, well-formed JSON text.
std::optional<JsonValue> parse_json_value(std::string_view text);

// The argument object is read by the engine's own strict JSON reader, which
// decodes texts straight into wiping storage: it may hold the vault key, and no
// copy of it (not even a scratch buffer of the reader) is left behind unwiped.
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
