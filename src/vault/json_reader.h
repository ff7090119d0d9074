// The strict JSON reader: one whole text, well-formed UTF-8, no repeated keys,
// numbers as stored; each value is read by the caller into its own record.
#pragma once

#include <array>
#include <cstdint>
#include <forward_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "vault/json_scan.h"

namespace bw::json {

inline constexpr int kMaxDepth = 64;

// Collects nothing: for values that are skipped but must still be valid.
struct NullOut {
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
    if (copied) key = decoded_.emplace_front(key);
    if (more_.empty()) {
      for (std::size_t i = 0; i < count_; ++i)
        if (first_[i] == key) return false;
      if (count_ < first_.size()) {
        first_[count_++] = key;
        return true;
      }
      more_.insert(first_.begin(), first_.end());
    }
    return more_.insert(key).second;
  }

 private:
  std::array<std::string_view, 8> first_;
  std::size_t count_ = 0;
  std::unordered_set<std::string_view> more_;
  std::forward_list<std::string> decoded_;
};

class Reader {
 public:
  explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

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
  bool literal(std::string_view word);

  // A string, decoded into `out` a run of plain bytes at a time.
  template <class Out>
  bool string(Out& out) {
    if (!consume('"')) return false;
    const char* run = p_;
    while (p_ < end_) {
      // Plain ASCII, eight bytes at a time.
      while (end_ - p_ >= 8) {
        std::uint64_t w = load_word(p_);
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
        if (!utf8_sequence()) return false;
        continue;
      }
      out.append(std::string_view(run, static_cast<std::size_t>(p_ - run)));
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20 || !escape(out)) return false;
      run = p_;
    }
    return false;
  }

  // A non-negative integer without fraction or exponent, at most `max`.
  bool unsigned_number(std::uint64_t& v, std::uint64_t max);
  bool u32(std::uint32_t& v) {
    std::uint64_t x;
    if (!unsigned_number(x, UINT32_MAX)) return false;
    v = static_cast<std::uint32_t>(x);
    return true;
  }
  bool u64(std::uint64_t& v) { return unsigned_number(v, UINT64_MAX); }

  // A text or null.
  bool optional_text(std::optional<std::string>& v) {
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
    std::string decoded;
    for (;;) {
      std::string_view key;
      bool copied = false;
      if (!object_key(key, copied, decoded) || !consume(':')) return false;
      if (!seen.insert(key, copied)) return false;
      if (!on_value(key)) return false;
      if (consume(',')) continue;
      return consume('}');
    }
  }

  // A member's key: a view of the text itself when it is plain ASCII without
  // escapes (the usual case), else read in full into `decoded`.
  bool object_key(std::string_view& key, bool& copied, std::string& decoded);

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
  bool any_number(bool& integral);

  // Any valid JSON value, dropped.
  bool skip_value(int depth);

 private:
  bool number();
  bool digits();
  bool hex4(unsigned& v);
  // Steps over one well-formed multi-byte UTF-8 sequence (no overlongs, no
  // surrogates, nothing above U+10FFFF).
  bool utf8_sequence();
  // The code point of a \u escape (a surrogate pair counts as one); false for
  // a bad or lone surrogate.
  bool unicode_escape(unsigned& cp);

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
    if (!unicode_escape(cp)) return false;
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

  const char* p_;
  const char* end_;
};

}  // namespace bw::json
