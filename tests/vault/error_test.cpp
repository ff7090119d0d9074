#include "vault/error.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace bw {
namespace {

TEST(ErrorTable, EveryValueHasItsOwnKeyAndSentence) {
  std::set<std::string> keys, texts;
  for (std::size_t i = 0; i < kErrorCount; ++i) {
    auto e = static_cast<Error>(i);
    std::string text(error_text(e));
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '.') << text;
    keys.emplace(error_key(e));
    texts.insert(text);
  }
  EXPECT_EQ(keys.size(), kErrorCount);
  EXPECT_EQ(texts.size(), kErrorCount);
  // Accents are precomposed UTF-8 (U+00E3 is C3 A3), never a combining mark.
  EXPECT_EQ(error_text(Error::io), "N\xC3\xA3o foi poss\xC3\xADvel ler ou gravar o arquivo.");
  EXPECT_EQ(error_key(Error::min_key), "minKey");
  EXPECT_EQ(error_key(Error::bad_name), "badName");
}

}  // namespace
}  // namespace bw
