// The GTK shell's own state and helpers, shared by its files of src/shell and
// by nothing outside it: the one place where the shell's toolkit types meet.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/shell.h"

namespace bw::shell {

inline constexpr const char* kScheme = "burrowlock";
inline constexpr const char* kOrigin = "burrowlock://localhost/";
inline constexpr const char* kHandlerName = "burrowlock";

using json = nlohmann::json;

// Turns off WebKit's composited scrolling of the page's scrolling areas (window.cpp).
void scroll_areas_on_the_page_thread(WebKitSettings* settings);

// The one message of the shell's own that the user reads: the page is lost for
// good. In the page's six languages; the page's stored choice cannot be read
// without the page, so the language is the one the page takes without it: the
// first of `languages` (tags such as "fr-CA") that is one of the six, else
// Portuguese.
struct PageLostText {
  const char* language;
  const char* headline;
  const char* detail;
};
const PageLostText& page_lost_text(const std::vector<std::string>& languages);

template <class T>
struct GObjectDeleter {
  void operator()(T* p) const { g_object_unref(p); }
};
template <class T>
using GRef = std::unique_ptr<T, GObjectDeleter<T>>;

// Runs `fn` on the main thread, from any thread.
template <class F>
void on_main_thread(F fn) {
  auto* boxed = new F(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<F*>(p))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer p) { delete static_cast<F*>(p); });
}

// JSON text of a value the shell composes itself; text that is not UTF-8 is
// replaced rather than thrown on. Paths never rely on that: see path_json.
std::string json_text(const json& j);

// A file-system path as the page gets it. JSON carries only text, so a path
// whose bytes are not UTF-8 cannot travel exactly; rather than spelled as
// another path, it goes as {"invalid": its name for display, with U+FFFD}.
json path_json(const char* path);

// Before any file dialog: what the dialogs pick stays out of the desktop's
// recent-files list, whose entries of other programs stay as they are.
void keep_picks_out_of_recent_files();

class GtkShell final : public Shell {
 public:
  GtkShell(ShellConfig config, ShellHooks hooks) : config_(std::move(config)), hooks_(std::move(hooks)) {}
  ~GtkShell() override;

  int run() override;
  // Claims the instance name on the session bus, right after the lock is taken.
  void answer_on_bus();
  // Once the page has the answers sent so far, ends its web process and loads
  // the page afresh in a new one; `calls` is the script context its calls
  // arrived in. On the main thread.
  void restart_page(JSCContext* calls);

 private:
  // window.cpp: start-up, the window, the web view, the exit.
  static gboolean ready_cb(gpointer self);
  bool ready();
  void open_window();
  void make_web_view();
  void load_page(const char* fragment = "");
  void replace_web_process();
  void page_ended(WebKitWebProcessTerminationReason reason);
  void give_up_page();
  void quit(int status);
  bool decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

  // page_scheme.cpp: the page's assets under the private scheme.
  void register_page_scheme();
  void serve(WebKitURISchemeRequest* request);

  // bridge.cpp: the page's calls, their answers and the shell's events.
  void connect_bridge();
  void on_message(JSCValue* message, WebKitScriptMessageReply* reply);
  void shell_command(const std::string& name, const json& args, std::unique_ptr<CommandReply> reply);
  void emit(const std::string& event, const json& payload);

  // dialogs.cpp: file and folder choosers, alerts.
  void dialog_open(const json& args, std::unique_ptr<CommandReply> reply);
  void dialog_save(const json& args, std::unique_ptr<CommandReply> reply);
  void dialog_message(const json& args, std::unique_ptr<CommandReply> reply);

  // drag_drop.cpp: files dragged in from the desktop.
  void connect_drags();
  bool drag_motion(GdkDragContext* ctx, int x, int y, guint time);
  void drag_leave(GdkDragContext* ctx);
  bool drag_drop(GdkDragContext* ctx, int x, int y, guint time);
  void drag_data(GdkDragContext* ctx, GtkSelectionData* data, guint time);
  json position(int x, int y) const;

  ShellConfig config_;
  ShellHooks hooks_;
  GtkWidget* window_ = nullptr;
  GApplication* instance_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  GMainLoop* loop_ = nullptr;
  bool automation_ = false;
  bool serving_ = false;  // commands are taken only after the start-up hook
  bool exiting_ = false;
  bool restarting_ = false;  // a new web process for the page is on its way
  JSCContext* calls_ = nullptr;  // meanwhile, the context the old page's calls came in
  int status_ = 0;
  std::set<std::string> listened_;
  std::vector<gint64> page_ends_;  // when the page's process last ended unasked, monotonic µs
  bool page_given_up_ = false;     // the page is not loaded again; the application ends

  struct Drag {
    bool active = false;      // an outside drag of files is over the window
    bool requested = false;   // its paths have been asked for
    bool have_paths = false;  // and have arrived
    bool dropped = false;
    bool leave_pending = false;
    json paths = json::array();
    json where;
  } drag_;
};

}  // namespace bw::shell
