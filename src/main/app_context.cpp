// The values of the application's build-time configuration.
#include "main/app_context.h"

#include "main/app.h"
#include "main/embedded_assets.h"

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
  const WebViewDirs webview = webview_dirs();
  c.webview_data_dir = webview.data.string();
  c.webview_cache_dir = webview.cache.string();
  c.assets = embedded_assets();
  c.window_icon_png = window_icon_png();
  return c;
}

}  // namespace bw
