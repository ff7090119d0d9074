/*
 * Turns vault records into compact JSON and reads them back strictly. Each serializer runs its
 * put_* code twice through written(): a Measure pass counts the bytes, then a Cursor pass fills a
 * secret buffer of exactly that size. Parser offers the reading primitives (whitespace, literals,
 * strings, numbers, objects, arrays). The read_* functions fill Folder, Entry and Index from them,
 * reject repeated keys, require their key fields, and check and drop unknown members. read_value
 * builds a general JsonValue tree, and parse_index also accepts a bare array of entries.
 */
#include "vault/json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <cstdint>
#include <forward_list>
#include <unordered_set>

#include "base/utf8.h"

namespace bw {
namespace {

// ---------------------------------------------------------------------------
// Writer

// Where the writer puts its text. Every text is written twice: once into a
// Measure to learn its exact size, then through a Cursor into storage of that
// size, so the output never grows (and never leaves copies behind) on the way.
struct Measure {
  // Only counts bytes; nothing is stored.
  std::size_t n = 0;
  void push_back(char) { ++n; }
  void append(std::string_view s) { n += s.size(); }
};

struct Cursor {
  char* p;
  // Writes without bounds checks; the buffer was sized by a Measure pass over the same text.
  void push_back(char c) { *p++ = c; }
  void append(std::string_view s) {
    // An empty view may carry a null data(), which memcpy must not receive.
    if (s.empty()) return;
    std::memcpy(p, s.data(), s.size());
    p += s.size();
  }
};

// Eight bytes at a time: whether any byte of `w` is below `n` (n <= 0x80), or
// equal to `c`. Texts are scanned a word at a time, since most words hold
// nothing that needs a closer look.
constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;
// Subtracting n from every byte borrows into the high bit of any byte below n, and & ~w drops
// bytes whose own high bit was set. The result is nonzero exactly when some byte is below n,
// though borrows can also set bits for later bytes, so it is used only as a yes or no.
constexpr std::uint64_t any_below(std::uint64_t w, unsigned n) { return (w - kOnes * n) & ~w & kHighs; }
// XOR turns each byte equal to c into zero, which is then the only value below 1.
constexpr std::uint64_t any_equal(std::uint64_t w, unsigned char c) { return any_below(w ^ (kOnes * c), 1); }
// memcpy avoids an unaligned read; the byte order does not matter, because only the yes-or-no
// answer is used.
inline std::uint64_t load_word(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Bytes that the compact form escapes.
constexpr bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }
constexpr std::uint64_t word_needs_escape(std::uint64_t w) {
  return any_below(w, 0x20) | any_equal(w, '"') | any_equal(w, '\\');
}

template <class Out>
void put_string(Out& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  // run marks where the next verbatim copy begins; escapes split the input into runs.
  std::size_t run = 0;  // start of the bytes not yet written
  for (std::size_t i = 0; i < s.size(); ++i) {
    while (i + 8 <= s.size() && !word_needs_escape(load_word(s.data() + i))) i += 8;
    if (i == s.size()) break;
    auto c = static_cast<unsigned char>(s[i]);
    if (!needs_escape(c)) continue;
    // The verbatim bytes before the escaped one are written before its escape.
    out.append(s.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
  }
  // The tail after the last escape, or the whole text when there was none.
  out.append(s.substr(run));
  out.push_back('"');
}

template <class Out>
void put_u64(Out& out, std::uint64_t v) {
  // 24 bytes hold the 20 digits of UINT64_MAX, so to_chars cannot fail here.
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
void put_folder(Out& out, std::string_view id, std::string_view name, const std::optional<std::string>& parent,
                std::uint64_t created) {
  out.append("{\"id\":");
  put_string(out, id);
  out.append(",\"name\":");
  put_string(out, name);
  out.append(",\"parent\":");
  put_optional(out, parent);
  out.append(",\"created\":");
  put_u64(out, created);
  out.push_back('}');
}

// A file's fields; `key` only in the stored index, never towards the page.
template <class Out>
void put_file(Out& out, std::string_view id, std::string_view name, std::uint64_t size, const SecretString* key,
              std::uint64_t added, std::uint64_t modified, const std::optional<std::string>& folder) {
  out.append("{\"id\":");
  put_string(out, id);
  out.append(",\"name\":");
  put_string(out, name);
  out.append(",\"size\":");
  put_u64(out, size);
  // A null key pointer leaves the member out entirely, which is how the page-facing form drops it.
  if (key != nullptr) {
    out.append(",\"key\":");
    put_string(out, key->view());
  }
  out.append(",\"added\":");
  put_u64(out, added);
  out.append(",\"modified\":");
  put_u64(out, modified);
  out.append(",\"folder\":");
  put_optional(out, folder);
  out.push_back('}');
}

template <class Out>
void put_file_item(Out& out, const FileItem& f) {
  put_file(out, f.id, f.name.view(), f.size, nullptr, f.added, f.modified, f.folder);
}

// The elements of a list, comma separated.
template <class Out, class List, class Put>
void put_each(Out& out, const List& list, Put&& put) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    // A comma before every element but the first; an empty list writes nothing.
    if (i) out.push_back(',');
    put(list[i]);
  }
}

// A Folder or a FolderItem: the same four fields.
template <class Out, class F>
void put_folder_record(Out& out, const F& f) {
  put_folder(out, f.id, f.name, f.parent, f.created);
}

template <class Out>
void put_index(Out& out, const Index& index) {
  // Members come out in a fixed order: version, folders, then entries.
  out.append("{\"version\":");
  put_u64(out, index.version);
  out.append(",\"folders\":[");
  put_each(out, index.folders, [&](const Folder& f) { put_folder_record(out, f); });
  out.append("],\"entries\":[");
  put_each(out, index.entries, [&](const Entry& e) {
    put_file(out, e.id, e.name.view(), e.size, &e.key, e.added, e.modified, e.folder);
  });
  out.append("]}");
}

// The text that `write` produces, in a buffer of exactly its size plus `before`
// and `after` spare bytes around it.
template <class Buffer, class Write>
Buffer written(Write&& write, std::size_t before = 0, std::size_t after = 0) {
  // write is called twice and must produce the same text both times, or the Cursor pass would run
  // past or short of the buffer.
  Measure size;
  write(size);
  Buffer out;
  // The before and after bytes are left around the text for the caller to fill.
  out.resize(before + size.n + after);
  // The cursor begins past the reserved before bytes.
  Cursor cursor{reinterpret_cast<char*>(out.data()) + before};
  write(cursor);
  return out;
}

// ---------------------------------------------------------------------------
// Strict reader

constexpr int kMaxDepth = 64;

// Collects nothing: for values that are skipped but must still be valid.
struct NullOut {
  // Lets string() and skip_value() check a value's syntax without storing it.
  void push_back(char) {}
  void append(std::string_view) {}
};

// The keys of one object so far. Records have a handful of short keys, which
// are compared in place; a larger object goes over to a hash set. The views
// point into the text being read, or, for a key that had to be decoded
// (`copied`), into a copy kept here.
class SeenKeys {
 public:
  // False when `key` was there already.
  bool insert(std::string_view key, bool copied) {
    // A decoded key is copied into a forward_list node, which never moves, so the view kept below
    // stays valid after the caller reuses its buffer.
    if (copied) key = decoded_.emplace_front(key);
    if (more_.empty()) {
      for (std::size_t i = 0; i < count_; ++i)
        if (first_[i] == key) return false;
      // The first eight keys go into the array; the ninth moves all eight into more_, which then
      // takes every later key.
      if (count_ < first_.size()) {
        first_[count_++] = key;
        return true;
      }
      more_.insert(first_.begin(), first_.end());
    }
    return more_.insert(key).second;
  }

 private:
  // Once more_ is non-empty, count_ stays at 8 and only more_ is searched.
  std::array<std::string_view, 8> first_;
  std::size_t count_ = 0;
  std::unordered_set<std::string_view> more_;
  std::forward_list<std::string> decoded_;
};

class Parser {
 public:
  explicit Parser(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  // Only the four JSON whitespace bytes are skipped.
  void ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  bool at_end() {
    ws();
    return p_ == end_;
  }
  char peek() {
    ws();
    // At the end it yields '\0', which no switch case matches, so the default number() read fails.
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
    // Checks the remaining length first so the comparison never reads past end_.
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  // A string, decoded into `out` a run of plain bytes at a time.
  template <class Out>
  bool string(Out& out) {
    if (!consume('"')) return false;
    // run is the start of the bytes not yet passed to out.
    const char* run = p_;
    while (p_ < end_) {
      // Plain ASCII, eight bytes at a time.
      while (end_ - p_ >= 8) {
        std::uint64_t w = load_word(p_);
        // Stops at any byte with its high bit set, a control byte, a quote or a backslash; those
        // are handled one at a time below.
        if ((w & kHighs) | word_needs_escape(w)) break;
        p_ += 8;
      }
      if (p_ == end_) break;
      auto c = static_cast<unsigned char>(*p_);
      if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
        ++p_;
        continue;
      }
      if (c >= 0x80) {
        // A multi-byte sequence is checked and left inside the current run, copied with it later.
        if (!utf8_sequence()) return false;
        continue;
      }
      // The pending run is flushed before the closing quote or an escape.
      out.append(std::string_view(run, static_cast<std::size_t>(p_ - run)));
      if (c == '"') {
        ++p_;
        return true;
      }
      // A raw control byte inside a string is rejected; an escape is decoded straight into out.
      if (c < 0x20 || !escape(out)) return false;
      run = p_;
    }
    // The text ended without a closing quote.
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
      // Stops before overflow. Example with max UINT32_MAX: acc 429496729 and digit 6 give
      // (4294967295 - 6) / 10 = 429496728, below acc, so it fails; digit 5 passes and gives
      // 4294967295.
      if (acc > (max - d) / 10) return false;
      acc = acc * 10 + d;
      ++p_;
    }
    // Only the number 0 may start with a zero; "012" is rejected.
    if (*start == '0' && p_ - start > 1) return false;  // leading zero
    // A fraction or exponent after the digits rejects the value rather than leaving it for the
    // caller; a minus sign never gets past the first digit test.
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
    // null clears the field; anything else must be a string, which replaces any earlier value.
    if (peek() == 'n') {
      v.reset();
      return literal("null");
    }
    return string(v.emplace());
  }

  // An object whose values on_value(key) reads; a repeated key is an error.
  template <class F>
  bool object(F&& on_value) {
    if (!consume('{')) return false;
    SeenKeys seen;
    if (consume('}')) return true;
    // One buffer serves every decoded key; SeenKeys keeps its own copy of each.
    std::string decoded;
    for (;;) {
      std::string_view key;
      bool copied = false;
      if (!object_key(key, copied, decoded) || !consume(':')) return false;
      // A repeated key fails the whole object.
      if (!seen.insert(key, copied)) return false;
      if (!on_value(key)) return false;
      if (consume(',')) continue;
      // After a member, only a comma or the closing brace may follow.
      return consume('}');
    }
  }

  // A member's key: a view of the text itself when it is plain ASCII without
  // escapes (the usual case), else read in full into `decoded`.
  bool object_key(std::string_view& key, bool& copied, std::string& decoded) {
    ws();
    if (p_ < end_ && *p_ == '"') {
      // Scans ahead for the closing quote without moving p_.
      for (const char* q = p_ + 1; q < end_; ++q) {
        auto c = static_cast<unsigned char>(*q);
        if (c == '"') {
          key = std::string_view(p_ + 1, static_cast<std::size_t>(q - p_ - 1));
          copied = false;
          p_ = q + 1;
          return true;
        }
        // On a byte that needs decoding, p_ is still at the opening quote, so string() below reads
        // the key from the start.
        if (c < 0x20 || c >= 0x80 || c == '\\') break;
      }
    }
    decoded.clear();
    if (!string(decoded)) return false;
    key = decoded;
    copied = true;
    return true;
  }

  template <class F>
  bool array(F&& on_element) {
    if (!consume('[')) return false;
    // An empty array calls on_element no times.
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
    // A number is integral when its text has no '.', 'e' or 'E'; "-0" counts as integral.
    integral = std::string_view(start, static_cast<std::size_t>(p_ - start)).find_first_of(".eE") == std::string_view::npos;
    return true;
  }

  // Any valid JSON value, dropped.
  bool skip_value(int depth) {
    // Each nesting level adds one; past kMaxDepth the value fails instead of recursing further.
    if (depth > kMaxDepth) return false;
    switch (peek()) {
      case '{': {
        if (!consume('{')) return false;
        if (consume('}')) return true;
        for (;;) {
          NullOut k;
          // Keys of skipped objects are checked for syntax only; repeats there are not noticed.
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
    // A leading 0 takes no more digits: in "01" the "1" is left over and the caller's next step
    // fails.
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
    // Needs four characters left; p_ moves with each one, but a failure ends the whole parse
    // anyway.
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
    // A low surrogate may only follow a high one.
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
    // Example: 0xE9 is under 0x800 and becomes the bytes 0xC3 0xA9.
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

  // Steps over one well-formed multi-byte UTF-8 sequence (no overlongs, no
  // surrogates, nothing above U+10FFFF).
  bool utf8_sequence() {
    // A length of 0 marks an ill-formed sequence at p_.
    const std::size_t len = utf8_sequence_length(std::string_view(p_, static_cast<std::size_t>(end_ - p_)));
    if (len == 0) return false;
    p_ += len;
    return true;
  }

  const char* p_;
  const char* end_;
};

bool read_folder(Parser& ps, Folder& f) {
  bool id = false, name = false;
  bool ok = ps.object([&](std::string_view key) {
    // Only id and name are required; parent and created keep their defaults when absent.
    if (key == "id") return id = ps.string(f.id);
    if (key == "name") return name = ps.string(f.name);
    if (key == "parent") return ps.optional_text(f.parent);
    if (key == "created") return ps.u64(f.created);
    // Unknown members are checked and dropped; a folder's own values count as depth 3 towards
    // kMaxDepth.
    return ps.skip_value(3);
  });
  return ok && id && name;
}

bool read_entry(Parser& ps, Entry& e) {
  bool id = false, name = false, size = false, key_seen = false, added = false;
  bool ok = ps.object([&](std::string_view key) {
    if (key == "id") return id = ps.string(e.id);
    if (key == "name") return name = ps.string(e.name);
    if (key == "size") return size = ps.u64(e.size);
    if (key == "key") return key_seen = ps.string(e.key);
    if (key == "added") return added = ps.u64(e.added);
    if (key == "modified") return ps.u64(e.modified);
    if (key == "folder") return ps.optional_text(e.folder);
    return ps.skip_value(3);
  });
  // modified and folder are optional; the other five members must all be there.
  return ok && id && name && size && key_seen && added;
}

bool read_folders(Parser& ps, std::vector<Folder>& out) {
  // The record is added before it is read, so a failure leaves a partial last element, but the
  // whole parse then fails.
  return ps.array([&] { return read_folder(ps, out.emplace_back()); });
}

bool read_entries(Parser& ps, std::vector<Entry>& out) {
  return ps.array([&] { return read_entry(ps, out.emplace_back()); });
}

bool read_index(Parser& ps, Index& index) {
  bool version = false, folders = false, entries = false;
  bool ok = ps.object([&](std::string_view key) {
    if (key == "version") return version = ps.u32(index.version);
    if (key == "folders") return folders = read_folders(ps, index.folders);
    if (key == "entries") return entries = read_entries(ps, index.entries);
    // The index's own values count as depth 2.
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
        // Here a repeated key replaces the earlier value in its first position, whereas
        // Parser::object rejects it.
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
      // Each element is read straight into a new item of v.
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
      // Only the kind is kept; the number's value is not stored.
      v.kind = integral ? JsonValue::Kind::integer : JsonValue::Kind::floating;
      return true;
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------

const JsonValue* JsonValue::find(std::string_view key) const {
  if (kind != Kind::object) return nullptr;
  // A linear search; a non-object has no members.
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (keys[i] == key) return &items[i];
  return nullptr;
}

std::optional<JsonValue> parse_json_value(std::string_view text) {
  Parser ps(text);
  JsonValue v;
  // Any text after the value, other than whitespace, rejects the parse.
  if (!read_value(ps, v, 0) || !ps.at_end()) return std::nullopt;
  return v;
}

// Unlike the serializers, this appends to an existing buffer in a single pass.
void append_json_string(std::string& out, std::string_view s) { put_string(out, s); }
void append_json_string(SecretString& out, std::string_view s) { put_string(out, s); }

SecretString serialize_index(const Index& index) {
  return written<SecretString>([&](auto& out) { put_index(out, index); });
}

SecretBytes serialize_index_framed(const Index& index, std::size_t before, std::size_t after) {
  // Same text as serialize_index, with before and after spare bytes around it in the buffer.
  return written<SecretBytes>([&](auto& out) { put_index(out, index); }, before, after);
}

SecretString serialize_file_item(const FileItem& item) {
  return written<SecretString>([&](auto& out) { put_file_item(out, item); });
}

SecretString serialize_folder_item(const FolderItem& item) {
  return written<SecretString>([&](auto& out) { put_folder_record(out, item); });
}

SecretString serialize_listing(const Listing& listing) {
  return written<SecretString>([&](auto& out) {
    out.append("{\"folders\":[");
    put_each(out, listing.folders, [&](const FolderItem& f) { put_folder_record(out, f); });
    out.append("],\"files\":[");
    put_each(out, listing.files, [&](const FileItem& f) { put_file_item(out, f); });
    out.append("]}");
  });
}

SecretString serialize_path_info(const PathInfo& info) {
  return written<SecretString>([&](auto& out) {
    out.append("{\"name\":");
    put_string(out, info.name);
    out.append(",\"size\":");
    put_u64(out, info.size);
    out.push_back('}');
  });
}

// A fixed layout: seven members in this order, two-space indent, a comma after each member but the
// last.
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
  bool ok = ps.object([&](std::string_view key) {
    // The bit is set whether or not the read succeeds; a failed read still fails the object.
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
  // 127 is 1 + 2 + 4 + 8 + 16 + 32 + 64, so all seven members must have been read.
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
  // A bare array of entries is also accepted, as a version 2 index with no folders.
  if (auto entries = deserialize_entries(text)) {
    Index index;
    index.version = 2;
    index.entries = std::move(*entries);
    return index;
  }
  // Text that fits neither form is reported as a corrupt index.
  return index_parse_error_text();
}

}  // namespace bw
