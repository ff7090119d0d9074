// The UTF-8 validator on well-formed and ill-formed sequences.
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string_view>

namespace bw {
namespace {

TEST(Utf8, WellFormedSequencesOnly) {
  // The well-formed inputs include the empty string, an embedded NUL kept by the explicit length,
  // and multibyte sequences at the edges of their ranges.
  const std::string_view good[] = {"", "plain.txt", "caf\xC3\xA9",
                                   "\xE2\x82\xAC", "\xED\x9F\xBF", "\xEE\x80\x80",
                                   "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF", "\xEF\xBF\xBF",
                                   std::string_view("a\0b", 3)};
  for (std::string_view ok : good)
    EXPECT_TRUE(valid_utf8(ok)) << ok;
  // The ill-formed inputs cover stray continuation and invalid lead bytes, overlong forms,
  // surrogates, values past the top, and lead bytes without enough continuation bytes, one of them
  // after valid ASCII.
  for (const char* bad : {"\x80", "\xBF", "\xC0\xAF", "\xC1\xBF", "\xC3", "\xC3(", "\xE0\x80\xAF", "\xE0\x9F\xBF",
                          "\xED\xA0\x80", "\xED\xBF\xBF", "\xE2\x82", "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80",
                          "\xF5\x80\x80\x80", "\xF8\x88\x80\x80\x80", "\xFF", "ok\xE2\x28\xA1"})
    EXPECT_FALSE(valid_utf8(bad)) << bad;
}

}  // namespace
}  // namespace bw
