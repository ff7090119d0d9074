// The values of the application's build-time configuration.
#include "main/app_context.h"

#include "main/app.h"
#include "main/embedded_assets.h"
#include "platform/dirs.h"

namespace bw {

shell::ShellConfig build_app_context() {
  shell::ShellConfig c;
  c.product_name = kProductName;
  c.program_name = "burrowlock";
  c.version = "1.1.0";
  c.identifier = kBundleId;
  c.window.label = "main";
  c.window.page = "index.html";
  c.window.title = kProductName;
  c.window.width = 980;
  c.window.height = 660;
  c.window.min_width = 720;
  c.window.min_height = 540;
  c.security_policy =
      "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self' data:";
  // The shell facilities the page may use, in the window "main" only: the
  // file and message dialogs and listening to the window's drag and drop.
  c.permissions.window = "main";
  c.permissions.commands = {"plugin:dialog|open", "plugin:dialog|save", "plugin:dialog|message",
                            "plugin:event|listen", "plugin:event|unlisten"};
  // The web view's storage beside the application's data, what it can rebuild
  // in the user's cache directory; without a home, below the temporary directory.
  const std::filesystem::path fallback = platform::system_temp_dir() / c.identifier;
  c.webview_data_dir = (platform::app_data_dir(c.identifier).value_or(fallback) / "webview").string();
  c.webview_cache_dir = platform::app_cache_dir(c.identifier).value_or(fallback / "cache").string();
  c.assets = embedded_assets();
  c.window_icon_png = window_icon_png();
  return c;
}

}  // namespace bw
