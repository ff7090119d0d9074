#include "main/args.h"

namespace bw {
namespace {

// Names the JSON type of a refused value; the value itself is never repeated,
// since it may be the vault key sent under the wrong type.
std::string_view kind_of(const ArgsJson& v) {
  switch (v.type()) {
    case ArgsJson::value_t::null: return "null";
    case ArgsJson::value_t::boolean: return "boolean";
    case ArgsJson::value_t::number_integer:
    case ArgsJson::value_t::number_unsigned: return "integer";
    case ArgsJson::value_t::number_float: return "floating point";
    case ArgsJson::value_t::string: return "string";
    case ArgsJson::value_t::array: return "sequence";
    case ArgsJson::value_t::object: return "map";
    default: return "value";
  }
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
  args_ = ArgsJson::parse(args_json.begin(), args_json.end(), nullptr, /*allow_exceptions=*/false);
  // Anything but an object carries no keys: each argument then counts as absent.
  if (!args_.is_object()) args_ = ArgsJson::object();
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
  auto it = args_.find(key);
  if (it == args_.end()) {
    if (required) refuse(key, "command " + command_ + " missing required key " + key);
    return nullptr;
  }
  return &*it;
}

SecretString ArgReader::secret_text(const char* key) {
  const ArgsJson* v = find(key, true);
  if (v == nullptr) return {};
  if (!v->is_string()) {
    refuse(key, mismatch(*v, "a string"));
    return {};
  }
  const auto& s = v->get_ref<const WipingText&>();
  return SecretString(std::string_view(s.data(), s.size()));
}

std::string ArgReader::text(const char* key) {
  const ArgsJson* v = find(key, true);
  if (v == nullptr) return {};
  if (!v->is_string()) {
    refuse(key, mismatch(*v, "a string"));
    return {};
  }
  const auto& s = v->get_ref<const WipingText&>();
  return std::string(s.data(), s.size());
}

std::optional<std::string> ArgReader::optional_text(const char* key) {
  const ArgsJson* v = find(key, false);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_string()) {
    refuse(key, mismatch(*v, "a string or null"));
    return std::nullopt;
  }
  const auto& s = v->get_ref<const WipingText&>();
  return std::string(s.data(), s.size());
}

std::vector<std::string> ArgReader::texts(const char* key) {
  std::vector<std::string> out;
  const ArgsJson* v = find(key, true);
  if (v == nullptr) return out;
  if (!v->is_array()) {
    refuse(key, mismatch(*v, "a sequence of strings"));
    return out;
  }
  for (const auto& e : *v) {
    if (!e.is_string()) {
      refuse(key, mismatch(e, "a string"));
      return {};
    }
    const auto& s = e.get_ref<const WipingText&>();
    out.emplace_back(s.data(), s.size());
  }
  return out;
}

}  // namespace bw
