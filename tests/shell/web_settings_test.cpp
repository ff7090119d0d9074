// The web view's settings that differ from WebKit's defaults, read back through WebKit:
// a switch named as this WebKit does not name it would change nothing, and say nothing.
// Besides, the language of the shell's own message.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <cstring>
#include <string>
#include <vector>

#include "shell/gtk_shell.h"

namespace bw::shell {
namespace {

// The feature of this WebKit named `id`, as the settings hold it; asserts it exists.
void expect_feature(WebKitSettings* settings, const char* id, bool enabled) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  WebKitFeature* found = nullptr;
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (std::strcmp(webkit_feature_get_identifier(feature), id) == 0) found = feature;
  }
  ASSERT_NE(found, nullptr) << "this WebKit has no feature " << id;
  EXPECT_EQ(webkit_settings_get_feature_enabled(settings, found) != FALSE, enabled) << id;
  webkit_feature_list_unref(features);
}

TEST(WebSettings, ScrollingAreasScrollOnThePageThread) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  WebKitSettings* settings = webkit_settings_new();
  // WebKit's default, which the switch turns over.
  expect_feature(settings, "AsyncOverflowScrolling", true);
  scroll_areas_on_the_page_thread(settings);
  expect_feature(settings, "AsyncOverflowScrolling", false);
  // The page itself still scrolls as WebKit has it.
  expect_feature(settings, "AsyncFrameScrolling", true);
  g_object_unref(settings);
}

// The message of a page lost for good speaks the language the page would have
// chosen without a stored choice.
TEST(PageLost, TheMessageIsInTheFirstOfTheSystemsLanguagesThePageSpeaks) {
  const struct {
    std::vector<std::string> languages;
    const char* chosen;
  } cases[] = {
      {{"fr-CA", "en-US"}, "fr"}, {{"zh-CN", "DE"}, "de"}, {{"it"}, "it"}, {{"es-419"}, "es"},
      {{"en"}, "en"},             {{"und"}, "pt"},          {{}, "pt"},     {{"p", "e"}, "pt"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(page_lost_text(c.languages).language, c.chosen) << (c.languages.empty() ? "(none)" : c.languages[0]);
  }
}

}  // namespace
}  // namespace bw::shell
