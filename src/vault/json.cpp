#include "vault/json.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <unordered_set>

namespace bw {
namespace {

// ---------------------------------------------------------------------------
// Writer

template <class Out>
void put_string(Out& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (unsigned char c : s) {
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      default:
        if (c < 0x20) {
          out.append("\\u00");
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

template <class Out>
void put_u64(Out& out, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

template <class Out>
void put_optional(Out& out, const std::optional<std::string>& s) {
  if (s) put_string(out, *s);
  else out.append("null");
}

template <class Out>
void put_key(Out& out, std::string_view key, bool first = false) {
  if (!first) out.push_back(',');
  out.push_back('"');
  out.append(key);
  out.append("\":");
}

template <class Out>
void put_folder(Out& out, const std::string& id, const std::string& name, const std::optional<std::string>& parent,
                std::uint64_t created) {
  out.push_back('{');
  put_key(out, "id", true);
  put_string(out, id);
  put_key(out, "name");
  put_string(out, name);
  put_key(out, "parent");
  put_optional(out, parent);
  put_key(out, "created");
  put_u64(out, created);
  out.push_back('}');
}

// A file's fields; `key` only in the stored index, never towards the page.
template <class Out>
void put_file(Out& out, std::string_view id, std::string_view name, std::uint64_t size, const SecretString* key,
              std::uint64_t added, std::uint64_t modified, const std::optional<std::string>& folder) {
  out.push_back('{');
  put_key(out, "id", true);
  put_string(out, id);
  put_key(out, "name");
  put_string(out, name);
  put_key(out, "size");
  put_u64(out, size);
  if (key != nullptr) {
    put_key(out, "key");
    put_string(out, key->view());
  }
  put_key(out, "added");
  put_u64(out, added);
  put_key(out, "modified");
  put_u64(out, modified);
  put_key(out, "folder");
  put_optional(out, folder);
  out.push_back('}');
}

template <class Out>
void put_file_item(Out& out, const FileItem& f) {
  put_file(out, f.id, f.name, f.size, nullptr, f.added, f.modified, f.folder);
}

// ---------------------------------------------------------------------------
// Strict reader

constexpr int kMaxDepth = 64;

// Collects nothing: for values that are skipped but must still be valid.
struct NullOut {
  void push_back(char) {}
};

class Parser {
 public:
  explicit Parser(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  void ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  bool at_end() {
    ws();
    return p_ == end_;
  }
  char peek() {
    ws();
    return p_ < end_ ? *p_ : '\0';
  }
  bool consume(char c) {
    ws();
    if (p_ < end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }
  bool literal(std::string_view word) {
    ws();
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  template <class Out>
  bool string(Out& out) {
    if (!consume('"')) return false;
    while (p_ < end_) {
      auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (!escape(out)) return false;
        continue;
      }
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        ++p_;
        continue;
      }
      if (!utf8_sequence(out)) return false;
    }
    return false;
  }

  // A non-negative integer without fraction or exponent, at most `max`.
  bool unsigned_number(std::uint64_t& v, std::uint64_t max) {
    ws();
    if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
    std::uint64_t acc = 0;
    const char* start = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
      unsigned d = static_cast<unsigned>(*p_ - '0');
      if (acc > (max - d) / 10) return false;
      acc = acc * 10 + d;
      ++p_;
    }
    if (*start == '0' && p_ - start > 1) return false;  // leading zero
    if (p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
    v = acc;
    return true;
  }
  bool u32(std::uint32_t& v) {
    std::uint64_t x;
    if (!unsigned_number(x, UINT32_MAX)) return false;
    v = static_cast<std::uint32_t>(x);
    return true;
  }
  bool u64(std::uint64_t& v) { return unsigned_number(v, UINT64_MAX); }

  bool optional_text(std::optional<std::string>& v) {
    if (peek() == 'n') {
      v.reset();
      return literal("null");
    }
    std::string s;
    if (!string(s)) return false;
    v = std::move(s);
    return true;
  }

  // An object whose values on_value(key) reads; a repeated key is an error.
  template <class F>
  bool object(F&& on_value) {
    if (!consume('{')) return false;
    std::unordered_set<std::string> seen;
    if (consume('}')) return true;
    for (;;) {
      std::string key;
      if (!string(key) || !consume(':')) return false;
      if (!seen.insert(key).second) return false;
      if (!on_value(key)) return false;
      if (consume(',')) continue;
      return consume('}');
    }
  }

  template <class F>
  bool array(F&& on_element) {
    if (!consume('[')) return false;
    if (consume(']')) return true;
    for (;;) {
      if (!on_element()) return false;
      if (consume(',')) continue;
      return consume(']');
    }
  }

  // Any JSON number; `integral` tells whether it had no fraction or exponent.
  bool any_number(bool& integral) {
    ws();
    const char* start = p_;
    if (!number()) return false;
    integral = std::string_view(start, static_cast<std::size_t>(p_ - start)).find_first_of(".eE") == std::string_view::npos;
    return true;
  }

  // Any valid JSON value, dropped.
  bool skip_value(int depth) {
    if (depth > kMaxDepth) return false;
    switch (peek()) {
      case '{': {
        if (!consume('{')) return false;
        if (consume('}')) return true;
        for (;;) {
          NullOut k;
          if (!string(k) || !consume(':') || !skip_value(depth + 1)) return false;
          if (consume(',')) continue;
          return consume('}');
        }
      }
      case '[':
        return array([&] { return skip_value(depth + 1); });
      case '"': {
        NullOut s;
        return string(s);
      }
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return number();
    }
  }

 private:
  // Any JSON number.
  bool number() {
    ws();
    if (p_ < end_ && *p_ == '-') ++p_;
    if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
    if (*p_ == '0') ++p_;
    else digits();
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (!digits()) return false;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits()) return false;
    }
    return true;
  }
  bool digits() {
    const char* s = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ > s;
  }

  bool hex4(unsigned& v) {
    if (end_ - p_ < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = *p_++;
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
      else return false;
    }
    return true;
  }

  template <class Out>
  bool escape(Out& out) {
    ++p_;  // the reverse solidus
    if (p_ == end_) return false;
    char c = *p_++;
    switch (c) {
      case '"': out.push_back('"'); return true;
      case '\\': out.push_back('\\'); return true;
      case '/': out.push_back('/'); return true;
      case 'b': out.push_back('\b'); return true;
      case 'f': out.push_back('\f'); return true;
      case 'n': out.push_back('\n'); return true;
      case 'r': out.push_back('\r'); return true;
      case 't': out.push_back('\t'); return true;
      case 'u': break;
      default: return false;
    }
    unsigned cp;
    if (!hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low surrogate alone
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      unsigned low;
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
      p_ += 2;
      if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    put_utf8(out, cp);
    return true;
  }

  template <class Out>
  static void put_utf8(Out& out, unsigned cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // One well-formed multi-byte UTF-8 sequence (no overlongs, no surrogates,
  // nothing above U+10FFFF), copied as it is.
  template <class Out>
  bool utf8_sequence(Out& out) {
    auto b0 = static_cast<unsigned char>(p_[0]);
    int len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) len = 2;
    else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (end_ - p_ < len) return false;
    auto b1 = static_cast<unsigned char>(p_[1]);
    if (b1 < lo || b1 > hi) return false;
    for (int i = 2; i < len; ++i) {
      auto b = static_cast<unsigned char>(p_[i]);
      if (b < 0x80 || b > 0xBF) return false;
    }
    for (int i = 0; i < len; ++i) out.push_back(p_[i]);
    p_ += len;
    return true;
  }

  const char* p_;
  const char* end_;
};

bool read_folder(Parser& ps, Folder& f) {
  bool id = false, name = false;
  bool ok = ps.object([&](const std::string& key) {
    if (key == "id") return id = ps.string(f.id);
    if (key == "name") return name = ps.string(f.name);
    if (key == "parent") return ps.optional_text(f.parent);
    if (key == "created") return ps.u64(f.created);
    return ps.skip_value(3);
  });
  return ok && id && name;
}

bool read_entry(Parser& ps, Entry& e) {
  bool id = false, name = false, size = false, key_seen = false, added = false;
  bool ok = ps.object([&](const std::string& key) {
    if (key == "id") return id = ps.string(e.id);
    if (key == "name") return name = ps.string(e.name);
    if (key == "size") return size = ps.u64(e.size);
    if (key == "key") return key_seen = ps.string(e.key);
    if (key == "added") return added = ps.u64(e.added);
    if (key == "modified") return ps.u64(e.modified);
    if (key == "folder") return ps.optional_text(e.folder);
    return ps.skip_value(3);
  });
  return ok && id && name && size && key_seen && added;
}

bool read_folders(Parser& ps, std::vector<Folder>& out) {
  return ps.array([&] { return read_folder(ps, out.emplace_back()); });
}

bool read_entries(Parser& ps, std::vector<Entry>& out) {
  return ps.array([&] { return read_entry(ps, out.emplace_back()); });
}

bool read_index(Parser& ps, Index& index) {
  bool version = false, folders = false, entries = false;
  bool ok = ps.object([&](const std::string& key) {
    if (key == "version") return version = ps.u32(index.version);
    if (key == "folders") return folders = read_folders(ps, index.folders);
    if (key == "entries") return entries = read_entries(ps, index.entries);
    return ps.skip_value(2);
  });
  return ok && version && folders && entries;
}

bool read_value(Parser& ps, JsonValue& v, int depth) {
  if (depth > kMaxDepth) return false;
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
    default: {
      bool integral = false;
      if (!ps.any_number(integral)) return false;
      v.kind = integral ? JsonValue::Kind::integer : JsonValue::Kind::floating;
      return true;
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------

const JsonValue* JsonValue::find(std::string_view key) const {
  if (kind != Kind::object) return nullptr;
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (keys[i] == key) return &items[i];
  return nullptr;
}

std::optional<JsonValue> parse_json_value(std::string_view text) {
  Parser ps(text);
  JsonValue v;
  if (!read_value(ps, v, 0) || !ps.at_end()) return std::nullopt;
  return v;
}

void append_json_string(std::string& out, std::string_view s) { put_string(out, s); }
void append_json_string(SecretString& out, std::string_view s) { put_string(out, s); }

SecretString serialize_index(const Index& index) {
  SecretString out;
  std::size_t estimate = 64 + index.folders.size() * 160 + index.entries.size() * 260;
  for (const Entry& e : index.entries) estimate += e.name.size();
  out.reserve(estimate);
  out.append("{\"version\":");
  put_u64(out, index.version);
  out.append(",\"folders\":[");
  for (std::size_t i = 0; i < index.folders.size(); ++i) {
    if (i) out.push_back(',');
    const Folder& f = index.folders[i];
    put_folder(out, f.id, f.name, f.parent, f.created);
  }
  out.append("],\"entries\":[");
  for (std::size_t i = 0; i < index.entries.size(); ++i) {
    if (i) out.push_back(',');
    const Entry& e = index.entries[i];
    put_file(out, e.id, e.name.view(), e.size, &e.key, e.added, e.modified, e.folder);
  }
  out.append("]}");
  return out;
}

std::string serialize_file_item(const FileItem& item) {
  std::string out;
  put_file_item(out, item);
  return out;
}

std::string serialize_folder_item(const FolderItem& item) {
  std::string out;
  put_folder(out, item.id, item.name, item.parent, item.created);
  return out;
}

std::string serialize_listing(const Listing& listing) {
  std::string out;
  out.reserve(32 + listing.folders.size() * 120 + listing.files.size() * 160);
  out.append("{\"folders\":[");
  for (std::size_t i = 0; i < listing.folders.size(); ++i) {
    if (i) out.push_back(',');
    const FolderItem& f = listing.folders[i];
    put_folder(out, f.id, f.name, f.parent, f.created);
  }
  out.append("],\"files\":[");
  for (std::size_t i = 0; i < listing.files.size(); ++i) {
    if (i) out.push_back(',');
    put_file_item(out, listing.files[i]);
  }
  out.append("]}");
  return out;
}

std::string serialize_path_info(const PathInfo& info) {
  std::string out = "{\"name\":";
  put_string(out, info.name);
  out.append(",\"size\":");
  put_u64(out, info.size);
  out.push_back('}');
  return out;
}

std::string serialize_header_pretty(const Header& h) {
  std::string out = "{\n";
  auto num = [&](std::string_view key, std::uint64_t v) {
    out.append("  \"").append(key).append("\": ");
    put_u64(out, v);
    out.append(",\n");
  };
  auto text = [&](std::string_view key, std::string_view v, bool last) {
    out.append("  \"").append(key).append("\": ");
    put_string(out, v);
    out.append(last ? "\n" : ",\n");
  };
  num("version", h.version);
  num("m_cost", h.m_cost);
  num("t_cost", h.t_cost);
  num("p_cost", h.p_cost);
  text("salt", h.salt, false);
  text("nonce", h.nonce, false);
  text("wrapped_key", h.wrapped_key, true);
  out.push_back('}');
  return out;
}

std::optional<Header> deserialize_header(std::string_view text) {
  Parser ps(text);
  Header h;
  unsigned seen = 0;
  bool ok = ps.object([&](const std::string& key) {
    auto field = [&](unsigned bit, bool read) {
      seen |= bit;
      return read;
    };
    if (key == "version") return field(1, ps.u32(h.version));
    if (key == "m_cost") return field(2, ps.u32(h.m_cost));
    if (key == "t_cost") return field(4, ps.u32(h.t_cost));
    if (key == "p_cost") return field(8, ps.u32(h.p_cost));
    if (key == "salt") return field(16, ps.string(h.salt));
    if (key == "nonce") return field(32, ps.string(h.nonce));
    if (key == "wrapped_key") return field(64, ps.string(h.wrapped_key));
    return ps.skip_value(2);
  });
  if (!ok || seen != 127 || !ps.at_end()) return std::nullopt;
  return h;
}

std::optional<Index> deserialize_index(std::string_view text) {
  Parser ps(text);
  Index index;
  if (!read_index(ps, index) || !ps.at_end()) return std::nullopt;
  return index;
}

std::optional<std::vector<Folder>> deserialize_folders(std::string_view text) {
  Parser ps(text);
  std::vector<Folder> folders;
  if (!read_folders(ps, folders) || !ps.at_end()) return std::nullopt;
  return folders;
}

std::optional<std::vector<Entry>> deserialize_entries(std::string_view text) {
  Parser ps(text);
  std::vector<Entry> entries;
  if (!read_entries(ps, entries) || !ps.at_end()) return std::nullopt;
  return entries;
}

Error index_parse_error_text() { return Error::index_corrupt; }

Result<Index> parse_index(std::string_view text) {
  if (auto index = deserialize_index(text)) return std::move(*index);
  if (auto entries = deserialize_entries(text)) {
    Index index;
    index.version = 2;
    index.entries = std::move(*entries);
    return index;
  }
  return index_parse_error_text();
}

}  // namespace bw
