// The compact JSON writer: texts with exactly the compact form's escapes,
// numbers, and buffers sized to the text before it is written.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "base/secret.h"
#include "vault/json_scan.h"

namespace bw {

// Appends `s` as a JSON string with exactly the escapes of the compact form.
void append_json_string(std::string& out, std::string_view s);
void append_json_string(SecretString& out, std::string_view s);

namespace json {

// Where the writer puts its text. Every text is written twice: once into a
// Measure to learn its exact size, then through a Cursor into storage of that
// size, so the output never grows (and never leaves copies behind) on the way.
struct Measure {
  std::size_t n = 0;
  void push_back(char) { ++n; }
  void append(std::string_view s) { n += s.size(); }
};

struct Cursor {
  char* p;
  void push_back(char c) { *p++ = c; }
  void append(std::string_view s) {
    if (s.empty()) return;
    std::memcpy(p, s.data(), s.size());
    p += s.size();
  }
};

template <class Out>
void put_string(Out& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet written
  for (std::size_t i = 0; i < s.size(); ++i) {
    while (i + 8 <= s.size() && !word_needs_escape(load_word(s.data() + i))) i += 8;
    if (i == s.size()) break;
    auto c = static_cast<unsigned char>(s[i]);
    if (!needs_escape(c)) continue;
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
  out.append(s.substr(run));
  out.push_back('"');
}

template <class Out>
void put_u64(Out& out, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

// A text, or null when absent.
template <class Out>
void put_optional(Out& out, const std::optional<std::string>& s) {
  if (s) put_string(out, *s);
  else out.append("null");
}

// The elements of a list, comma separated.
template <class Out, class List, class Put>
void put_each(Out& out, const List& list, Put&& put) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out.push_back(',');
    put(list[i]);
  }
}

// The text that `write` produces, in a buffer of exactly its size plus `before`
// and `after` spare bytes around it.
template <class Buffer, class Write>
Buffer written(Write&& write, std::size_t before = 0, std::size_t after = 0) {
  Measure size;
  write(size);
  Buffer out;
  out.resize(before + size.n + after);
  Cursor cursor{reinterpret_cast<char*>(out.data()) + before};
  write(cursor);
  return out;
}

}  // namespace json
}  // namespace bw
