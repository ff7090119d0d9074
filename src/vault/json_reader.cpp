// The strict JSON reader: the parts that are not templates.
#include "vault/json_reader.h"

#include "base/utf8.h"

namespace bw::json {

// Skips white space, then matches `word` byte for byte. It does not look at the byte that follows,
// so "truex" passes here and the caller fails on the leftover "x".
bool Reader::literal(std::string_view word) {
  ws();
  if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
  p_ += word.size();
  return true;
}

// Only plain digits are accepted, so a leading '-' fails at the first test.
bool Reader::unsigned_number(std::uint64_t& v, std::uint64_t max) {
  ws();
  if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
  std::uint64_t acc = 0;
  const char* start = p_;
  while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
    unsigned d = static_cast<unsigned>(*p_ - '0');
    // This tests acc * 10 + d <= max without overflowing. With max = UINT32_MAX (4294967295) and
    // acc = 429496729: for d = 5, (max - 5) / 10 = 429496729, which passes and gives 4294967295;
    // for d = 6, the bound drops to 429496728, which rejects it.
    if (acc > (max - d) / 10) return false;
    acc = acc * 10 + d;
    ++p_;
  }
  // The check comes after all digits are read, so "01" is refused as a whole, while "0" alone
  // passes.
  if (*start == '0' && p_ - start > 1) return false;  // leading zero
  // A fraction or exponent makes the value fail rather than be cut to its integer part.
  if (p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
  v = acc;
  return true;
}

bool Reader::object_key(std::string_view& key, bool& copied, std::string& decoded) {
  ws();
  if (p_ < end_ && *p_ == '"') {
    // Fast path: an ASCII key with no escapes and no control bytes is returned as a view into the
    // text. Any other byte breaks out with p_ unmoved, so string() reads the key again from its
    // opening quote.
    for (const char* q = p_ + 1; q < end_; ++q) {
      auto c = static_cast<unsigned char>(*q);
      if (c == '"') {
        key = std::string_view(p_ + 1, static_cast<std::size_t>(q - p_ - 1));
        copied = false;
        p_ = q + 1;
        return true;
      }
      if (c < 0x20 || c >= 0x80 || c == '\\') break;
    }
  }
  // `decoded` is reused for every member of one object, so the view is only good until the next
  // key. This is why SeenKeys keeps its own copy of keys marked `copied`.
  decoded.clear();
  if (!string(decoded)) return false;
  key = decoded;
  copied = true;
  return true;
}

bool Reader::any_number(bool& integral) {
  ws();
  const char* start = p_;
  if (!number()) return false;
  // Decided from the bytes consumed: "-0" and "120" are integral, "1.0" and "1e5" are not.
  integral = std::string_view(start, static_cast<std::size_t>(p_ - start)).find_first_of(".eE") == std::string_view::npos;
  return true;
}

// Recursion is bounded by kMaxDepth. Member keys are checked as strings and then dropped.
bool Reader::skip_value(int depth) {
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
    // Any other first byte goes to number(), which also fails on the '\0' that peek() returns at
    // the end.
    default: return number();
  }
}

bool Reader::number() {
  ws();
  if (p_ < end_ && *p_ == '-') ++p_;
  if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
  // A leading zero stands alone, so "012" reads as "0" and leaves "12" for the caller to reject. A
  // "1." or "1e" with no digits after it fails.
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

bool Reader::digits() {
  const char* s = p_;
  while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
  return p_ > s;
}

bool Reader::hex4(unsigned& v) {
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

bool Reader::unicode_escape(unsigned& cp) {
  if (!hex4(cp)) return false;
  if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low surrogate alone
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    unsigned low;
    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
    p_ += 2;
    if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  }
  return true;
}

bool Reader::utf8_sequence() {
  const std::size_t len = utf8_sequence_length(std::string_view(p_, static_cast<std::size_t>(end_ - p_)));
  // A length of 0 means the bytes at p_ do not begin one well-formed sequence.
  if (len == 0) return false;
  p_ += len;
  return true;
}

}  // namespace bw::json
