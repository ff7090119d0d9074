#include "main/args.h"

namespace bw {
namespace {

// Names the JSON type of a refused value; the value itself is never repeated,
// since it may be the vault key sent under the wrong type.
std::string_view kind_of(const ArgsJson& v) {
  switch (v.kind) {
    case ArgsJson::Kind::null: return "null";
    case ArgsJson::Kind::boolean: return "boolean";
    case ArgsJson::Kind::integer: return "integer";
    case ArgsJson::Kind::floating: return "floating point";
    case ArgsJson::Kind::string: return "string";
    case ArgsJson::Kind::array: return "sequence";
    case ArgsJson::Kind::object: return "map";
  }
  return "value";
}

std::string mismatch(const ArgsJson& v, std::string_view expected) {
  std::string s = "invalid type: ";
  s += kind_of(v);
  s += ", expected ";
  s += expected;
  return s;
}

}  // namespace

ArgReader::ArgReader(std::string_view command, std::string_view args_json) : command_(command) {
  // Anything but an object carries no keys: each argument then counts as absent.
  if (auto parsed = parse_json_value(args_json); parsed && parsed->kind == ArgsJson::Kind::object)
    args_ = std::move(*parsed);
  else
    args_.kind = ArgsJson::Kind::object;
}

void ArgReader::refuse(const char* key, std::string_view why) {
  if (!refusal_.empty()) return;
  refusal_ = "invalid args `";
  refusal_ += key;
  refusal_ += "` for command `";
  refusal_ += command_;
  refusal_ += "`: ";
  refusal_ += why;
}

const ArgsJson* ArgReader::find(const char* key, bool required) {
  if (!ok()) return nullptr;
  const ArgsJson* v = args_.find(key);
  if (v == nullptr && required) refuse(key, "command " + command_ + " missing required key " + key);
  return v;
}

SecretString ArgReader::secret_text(const char* key) {
  const ArgsJson* v = find(key, true);
  if (v == nullptr) return {};
  if (v->kind != ArgsJson::Kind::string) {
    refuse(key, mismatch(*v, "a string"));
    return {};
  }
  return v->text;
}

std::string ArgReader::text(const char* key) {
  const ArgsJson* v = find(key, true);
  if (v == nullptr) return {};
  if (v->kind != ArgsJson::Kind::string) {
    refuse(key, mismatch(*v, "a string"));
    return {};
  }
  return std::string(v->text.view());
}

std::optional<std::string> ArgReader::optional_text(const char* key) {
  const ArgsJson* v = find(key, false);
  if (v == nullptr || v->kind == ArgsJson::Kind::null) return std::nullopt;
  if (v->kind != ArgsJson::Kind::string) {
    refuse(key, mismatch(*v, "a string or null"));
    return std::nullopt;
  }
  return std::string(v->text.view());
}

std::vector<std::string> ArgReader::texts(const char* key) {
  std::vector<std::string> out;
  const ArgsJson* v = find(key, true);
  if (v == nullptr) return out;
  if (v->kind != ArgsJson::Kind::array) {
    refuse(key, mismatch(*v, "a sequence of strings"));
    return out;
  }
  for (const auto& e : v->items) {
    if (e.kind != ArgsJson::Kind::string) {
      refuse(key, mismatch(e, "a string"));
      return {};
    }
    out.emplace_back(e.text.view());
  }
  return out;
}

}  // namespace bw
