// Reading a command's arguments from the JSON object the page sent.
#include "main/args.h"

#include <algorithm>

#include "vault/json_reader.h"

namespace bw {
namespace {

// Reads one value into `v` by recursive descent. Fields may already be set when it fails, so the
// caller must drop `v` whenever this returns false.
bool read_value(json::Reader& ps, JsonValue& v, int depth) {
  // The top value is read at depth 0 and each object or array adds one, which bounds how deep the
  // recursion can go on hostile input.
  if (depth > json::kMaxDepth) return false;
  switch (ps.peek()) {
    case '{': {
      v.kind = JsonValue::Kind::object;
      if (!ps.consume('{')) return false;
      if (ps.consume('}')) return true;
      for (;;) {
        std::string key;
        if (!ps.string(key) || !ps.consume(':')) return false;
        JsonValue member;
        if (!read_value(ps, member, depth + 1)) return false;
        // A repeated key overwrites the earlier value where it stands, so `keys` and `items` stay
        // the same length. For example, {"key":1,"key":"s"} reads as one member "key" holding the
        // string "s".
        auto same = std::find(v.keys.begin(), v.keys.end(), key);
        if (same != v.keys.end()) {
          v.items[static_cast<std::size_t>(same - v.keys.begin())] = std::move(member);
        } else {
          v.keys.push_back(std::move(key));
          v.items.push_back(std::move(member));
        }
        if (ps.consume(',')) continue;
        return ps.consume('}');
      }
    }
    case '[':
      v.kind = JsonValue::Kind::array;
      // The element is added before it is read. The reference stays valid during the recursion
      // because only that element's own vectors grow.
      return ps.array([&] { return read_value(ps, v.items.emplace_back(), depth + 1); });
    case '"':
      v.kind = JsonValue::Kind::string;
      return ps.string(v.text);
    case 't':
      v.kind = JsonValue::Kind::boolean;
      v.boolean = true;
      return ps.literal("true");
    case 'f':
      v.kind = JsonValue::Kind::boolean;
      return ps.literal("false");
    case 'n':
      v.kind = JsonValue::Kind::null;
      return ps.literal("null");
    // A number keeps no value, only whether it is integral, which is all kind_of needs to report.
    default: {
      bool integral = false;
      if (!ps.any_number(integral)) return false;
      v.kind = integral ? JsonValue::Kind::integer : JsonValue::Kind::floating;
      return true;
    }
  }
}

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
  // Reached only for a kind value outside the listed enumerators.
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

// A linear search in member order. Any value that is not an object has no members and gives null.
const JsonValue* JsonValue::find(std::string_view key) const {
  if (kind != Kind::object) return nullptr;
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (keys[i] == key) return &items[i];
  return nullptr;
}

std::optional<JsonValue> parse_json_value(std::string_view text) {
  json::Reader ps(text);
  JsonValue v;
  // Text after the value is refused, so "{} x" gives nothing rather than an empty object.
  if (!read_value(ps, v, 0) || !ps.at_end()) return std::nullopt;
  return v;
}

ArgReader::ArgReader(std::string_view command, std::string_view args_json) : command_(command) {
  // Anything but an object carries no keys: each argument then counts as absent.
  if (auto parsed = parse_json_value(args_json); parsed && parsed->kind == ArgsJson::Kind::object)
    args_ = std::move(*parsed);
  else
    args_.kind = ArgsJson::Kind::object;
}

// Only the first refusal is kept, so the message names the first bad key read.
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
  // Once a read has been refused, every later read finds nothing and adds no refusal.
  if (!ok()) return nullptr;
  const ArgsJson* v = args_.find(key);
  // A missing "key" for unlock gives: invalid args `key` for command `unlock`: command unlock
  // missing required key key.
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
  // The result is a plain std::string outside wiping storage. Only secret_text keeps its text in
  // wiping storage.
  return std::string(v->text.view());
}

std::optional<std::string> ArgReader::optional_text(const char* key) {
  const ArgsJson* v = find(key, false);
  // An absent key and an explicit null both give nothing, and neither is refused.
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
  // One non-string element refuses the whole key and drops what was read before it. For example,
  // ["a",2] gives an empty vector and "invalid type: integer, expected a string". An empty array
  // gives an empty vector with no refusal.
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
