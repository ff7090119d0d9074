// The shell on GTK 3 + WebKitGTK 4.1: one window, the page served from the
// embedded assets under a private scheme, the command bridge, the dialogs,
// files dragged in from the desktop, and the exit.
#include <brotli/decode.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/secret.h"
#include "platform/dirs.h"
#include "shell/bridge_script.h"
#include "shell/refusals.h"
#include "shell/shell.h"

namespace bw::platform {
namespace {

// kScheme is the scheme registered in make_web_view. kOrigin is the prefix that every served
// request and every allowed navigation must start with. kHandlerName is the script message handler
// the bridge posts to. The signal detail "::burrowlock" spells the same name literally.
constexpr const char* kScheme = "burrowlock";
constexpr const char* kOrigin = "burrowlock://localhost/";
constexpr const char* kHandlerName = "burrowlock";

using json = nlohmann::json;

// Each GRef owns one reference and drops it with g_object_unref. Wrap only pointers whose
// reference the holder owns, such as a new object or an explicit ref, never a borrowed one.
template <class T>
struct GObjectDeleter {
  void operator()(T* p) const { g_object_unref(p); }
};
template <class T>
using GRef = std::unique_ptr<T, GObjectDeleter<T>>;

// Runs `fn` on the main thread, from any thread.
template <class F>
void on_main_thread(F fn) {
  // The callable goes to the heap because it outlives this call. The idle source runs it once
  // (G_SOURCE_REMOVE), and the destroy notify deletes it afterwards. Whatever it captures must
  // still be valid when the main loop reaches it.
  auto* boxed = new F(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<F*>(p))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer p) { delete static_cast<F*>(p); });
}

// The system's languages, most wanted first (GLib follows LANGUAGE, LC_ALL,
// LC_MESSAGES and LANG), as the web view's tags: "fr_CA.UTF-8" gives "fr-CA".
// With none set the list holds "und" (undetermined), so that the web view does
// not fall back on a language of its own choosing.
std::vector<std::string> system_languages() {
  // Example: "sr_RS@latin" is cut at '@' to "sr_RS" and becomes "sr-RS". GLib also lists shorter
  // forms and "C". "C" and "POSIX" are skipped, and forms that end equal, like "fr_CA.UTF-8" and
  // "fr_CA", are kept once, in first-seen order.
  std::vector<std::string> tags;
  for (const char* const* name = g_get_language_names(); *name != nullptr; ++name) {
    std::string tag(*name);
    // find_first_of gives npos when neither '.' nor '@' is present, so min keeps the whole name.
    tag.resize(std::min(tag.find_first_of(".@"), tag.size()));
    std::replace(tag.begin(), tag.end(), '_', '-');
    // Only ASCII letters, digits and '-' pass. Any other character drops the whole tag, as does an
    // empty one.
    bool plain = !tag.empty() && std::all_of(tag.begin(), tag.end(), [](char c) {
      return g_ascii_isalnum(c) || c == '-';
    });
    if (!plain || tag == "C" || tag == "POSIX") continue;
    if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(tag);
  }
  if (tags.empty()) tags.emplace_back("und");
  return tags;
}

// Hands the page the system's languages. The web view itself reports only the
// first in navigator.languages, so a script before the page's own reports them all.
void hand_over_languages(WebKitWebContext* context, WebKitUserContentManager* content) {
  // tags must stay alive while list points into its strings, at least until the set call returns.
  std::vector<std::string> tags = system_languages();
  std::vector<const char*> list;
  for (const auto& tag : tags) list.push_back(tag.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_preferred_languages(context, list.data());

  // The tags go into the script as JSON text. The frozen array is returned by a getter defined on
  // Navigator.prototype, so every read of navigator.languages gives this same list.
  std::string source = "(() => { const list = Object.freeze(" + json(tags).dump() +
                       "); Object.defineProperty(Navigator.prototype, 'languages',"
                       " { configurable: true, enumerable: true, get: () => list }); })();";
  // Injected at document start into the top frame only, so it runs before the page's own scripts.
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// A pending answer to one page call. The WebKit objects may only be touched on
// the main thread, so both the answer and the release go there.
class GtkReply final : public CommandReply {
 public:
  // Takes its own references on the reply and the context. They are released only in post's
  // main-thread task, so an answer may come long after on_message has returned.
  GtkReply(WebKitScriptMessageReply* reply, JSCContext* ctx)
      : reply_(webkit_script_message_reply_ref(reply)), ctx_(JSC_CONTEXT(g_object_ref(ctx))) {}
  // reply_ is null once post has run, so an answered reply posts nothing more. One destroyed
  // unanswered posts a refusal, so no page call is left waiting.
  ~GtkReply() override {
    if (reply_ == nullptr) return;
    // Dropped without an answer: the page still gets a refusal.
    post(false, SecretString("no answer"));
  }
  void resolve(SecretString json_text) override { post(true, std::move(json_text)); }
  void reject(std::string message) override { post(false, SecretString(message)); }

 private:
  // The exchanges make post one-shot. A second resolve or reject, or the destructor after an
  // answer, finds reply_ null and returns.
  void post(bool ok, SecretString text) {
    WebKitScriptMessageReply* reply = std::exchange(reply_, nullptr);
    JSCContext* ctx = std::exchange(ctx_, nullptr);
    if (reply == nullptr) return;
    on_main_thread([reply, ctx, ok, text = std::move(text)]() mutable {
      // The page's side tells a result from a failure by the first letter.
      SecretString answer;
      answer.reserve(text.size() + 1);
      // Example: resolve("[1]") sends "o[1]", and the destructor's refusal sends "eno answer".
      answer.push_back(ok ? 'o' : 'e');
      answer.append(text.view());
      text.wipe();
      // The script value takes its own copy of the text (a text given by its
      // length is taken in one pass, far faster than one ending in a zero);
      // ours is wiped as soon as it has.
      GBytes* bytes = g_bytes_new_static(answer.data(), answer.size());
      GRef<JSCValue> value(jsc_value_new_string_from_bytes(ctx, bytes));
      g_bytes_unref(bytes);
      answer.wipe();
      // Answers the page's pending message. After that, the references taken in the constructor
      // are dropped here, on the main thread.
      webkit_script_message_reply_return_value(reply, value.get());
      webkit_script_message_reply_unref(reply);
      g_object_unref(ctx);
    });
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* ctx_;
};

// Compact text with no indentation. Bytes that are not valid UTF-8 become U+FFFD instead of
// throwing, so a dialog path with such bytes arrives altered rather than failing.
std::string json_text(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

GApplication* answer_as(const std::string& instance_id, GtkWidget** window);

// run drives the main loop, and ready opens the window and runs the start-up hook. on_message
// routes page calls to the shell's own commands or to the hook. The drag handlers turn desktop
// file drags into page events. serving_ and exiting_ together decide whether page calls are taken
// and whether run events go out.
class GtkShell final : public Shell {
 public:
  GtkShell(ShellConfig config, ShellHooks hooks) : config_(std::move(config)), hooks_(std::move(hooks)) {}
  ~GtkShell() override;

  int run() override;
  // Claims the instance name on the session bus, right after the lock is taken.
  void answer_on_bus() { instance_ = answer_as(config_.instance_id, &window_); }

 private:
  static gboolean ready_cb(gpointer self);
  bool ready();
  void open_window();
  void make_web_view();
  void quit(int status);

  void serve(WebKitURISchemeRequest* request);
  void on_message(JSCValue* message, WebKitScriptMessageReply* reply);
  void shell_command(const std::string& name, const json& args, std::unique_ptr<CommandReply> reply);
  void dialog_open(const json& args, std::unique_ptr<CommandReply> reply);
  void dialog_save(const json& args, std::unique_ptr<CommandReply> reply);
  void dialog_message(const json& args, std::unique_ptr<CommandReply> reply);
  bool decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  void emit(const std::string& event, const json& payload);

  // Files dragged in from the desktop.
  bool drag_motion(GdkDragContext* ctx, int x, int y, guint time);
  void drag_leave(GdkDragContext* ctx);
  bool drag_drop(GdkDragContext* ctx, int x, int y, guint time);
  void drag_data(GdkDragContext* ctx, GtkSelectionData* data, guint time);
  json position(int x, int y) const;

  ShellConfig config_;
  ShellHooks hooks_;
  GtkWidget* window_ = nullptr;
  // Non-null only when this copy owns the instance name on the bus; released in the destructor.
  GApplication* instance_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  // Must be settled before the view is built, because the view takes it as a construct property.
  bool automation_ = false;
  bool serving_ = false;  // commands are taken only after the start-up hook
  // Set by quit, and again by run before the exit event. Once set, further quits and page calls
  // are ignored.
  bool exiting_ = false;
  int status_ = 0;
  // Event names the page has asked for. emit sends only these. A name listened to twice is one
  // entry, and a single unlisten removes it.
  std::set<std::string> listened_;

  // One outside drag at a time. Reset to Drag{} when it leaves or drops, so each new drag starts
  // clean.
  struct Drag {
    bool active = false;      // an outside drag of files is over the window
    bool requested = false;   // its paths have been asked for
    bool have_paths = false;  // and have arrived
    bool dropped = false;
    bool leave_pending = false;
    // The paths read when the drag first delivered its data.
    json paths = json::array();
    // The last pointer position, in device pixels (see position).
    json where;
  } drag_;
};

// Drops the bus application, then the window and with it the view, then the shell's own references
// on content_ and context_. Each pointer is null if run already destroyed it or it was never made.
GtkShell::~GtkShell() {
  if (instance_ != nullptr) g_object_unref(instance_);
  if (window_ != nullptr) gtk_widget_destroy(window_);
  if (content_ != nullptr) g_object_unref(content_);
  if (context_ != nullptr) g_object_unref(context_);
}

// SIGINT, SIGTERM and SIGHUP end the loop the same way closing the window does, with status 0. The
// handler stays installed, and quit ignores repeats.
int GtkShell::run() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    g_unix_signal_add(
        sig,
        [](gpointer self) -> gboolean {
          static_cast<GtkShell*>(self)->quit(0);
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  // ready runs from the loop's first idle, so the window opens with the loop already running.
  g_idle_add(ready_cb, this);
  gtk_main();
  // The exit event goes out only if ready succeeded. exiting_ is set first so that page calls
  // arriving now are dropped. The window still exists at this point.
  if (serving_) {
    exiting_ = true;
    hooks_.on_run_event(RunEvent::exit);
  }
  // The view dies with the window, so view_ is cleared too, and emit does nothing afterwards.
  if (window_ != nullptr) {
    gtk_widget_destroy(window_);
    window_ = nullptr;
    view_ = nullptr;
  }
  return status_;
}

// The first call wins and sets the status. exit_requested goes out only once serving, and before
// the loop stops.
void GtkShell::quit(int status) {
  if (exiting_) return;
  if (serving_) hooks_.on_run_event(RunEvent::exit_requested);
  status_ = status;
  exiting_ = true;
  gtk_main_quit();
}

// A failed start-up ends with status 1. No exit_requested is sent, because serving_ is still
// false.
gboolean GtkShell::ready_cb(gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (!shell->ready()) shell->quit(1);
  return G_SOURCE_REMOVE;
}

// The window opens first, so the hook runs with the page already loading. serving_ turns true only
// after the hook succeeds, so page calls before then are dropped.
bool GtkShell::ready() {
  open_window();
  if (auto failure = hooks_.setup()) {
    std::fprintf(stderr, "Failed to setup app: %s\n", failure->c_str());
    return false;
  }
  serving_ = true;
  hooks_.on_run_event(RunEvent::ready);
  return true;
}

void GtkShell::open_window() {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(window_);
  gtk_window_set_title(win, config_.window.title.c_str());
  gtk_window_set_default_size(win, config_.window.width, config_.window.height);
  GdkGeometry hints{};
  hints.min_width = config_.window.min_width;
  hints.min_height = config_.window.min_height;
  gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(win, GTK_WIN_POS_CENTER);

  // The embedded PNG is decoded in memory, and any failure leaves the window without an icon. The
  // pixbuf belongs to the loader, and the window takes its own reference before the loader is
  // dropped.
  if (!config_.window_icon_png.empty()) {
    GRef<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (loader && gdk_pixbuf_loader_write(loader.get(), config_.window_icon_png.data(),
                                          config_.window_icon_png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader.get(), nullptr)) {
      if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader.get())) gtk_window_set_icon(win, icon);
    }
  }

  const auto* bg = config_.window.background;
  // The same colour goes to the web view as 0–1 fractions and to the window as CSS, so both show
  // it before the page paints. Example: alpha 255 gives 1.0 and "1.000".
  GdkRGBA rgba{bg[0] / 255.0, bg[1] / 255.0, bg[2] / 255.0, bg[3] / 255.0};
  GRef<GtkCssProvider> css(gtk_css_provider_new());
  char rule[96];
  std::snprintf(rule, sizeof rule, "window { background-color: rgba(%d,%d,%d,%.3f); }", bg[0], bg[1], bg[2],
                bg[3] / 255.0);
  gtk_css_provider_load_from_data(css.get(), rule, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  // Closing the window only starts the exit. Returning TRUE keeps the window, and run destroys it
  // after the exit event.
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<GtkShell*>(self)->quit(0);
                     return TRUE;  // torn down after the exit event
                   }),
                   this);

  // Must come before the background colour and the load, which both use view_.
  make_web_view();
  webkit_web_view_set_background_color(view_, &rgba);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  std::string url = std::string(kOrigin) + config_.window.page;
  webkit_web_view_load_uri(view_, url.c_str());
  gtk_widget_show_all(window_);
  gtk_window_present(win);
}

void GtkShell::make_web_view() {
  // The page's own storage (its settings) beside the application's data; what
  // WebKit can rebuild in the user's cache directory. WebKit creates either
  // only when it writes there; page content is never cached on the disk.
  const std::filesystem::path fallback = system_temp_dir() / config_.identifier;
  // Without an application data or cache directory, both go under the temp directory: identifier
  // "x" gives temp/x/webview for data and temp/x/cache for the cache.
  std::string data_dir = (app_data_dir(config_.identifier).value_or(fallback) / "webview").string();
  std::string cache_dir = app_cache_dir(config_.identifier).value_or(fallback / "cache").string();
  GRef<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  // context_ is the shell's own reference, released in the destructor. The context keeps the data
  // manager, so the local reference can go at the end of this function.
  context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data.get(), nullptr));
  // The document-viewer model is WebKit's smallest cache model, with in-memory caching of
  // resources turned off.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  // The page's own origin: a private scheme, secure (so module scripts and
  // local storage behave as on https) and open to CORS requests from itself.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  // The scheme handler gets this shell as user data with no destroy notify, so requests must not
  // outlive the shell.
  webkit_web_context_register_uri_scheme(
      context_, kScheme,
      +[](WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkShell*>(self)->serve(request); }, this,
      nullptr);

#ifdef BW_TEST_AUTOMATION
  // Only a test build, and only when WebKitWebDriver started the process.
  automation_ = std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
  // Automation is allowed only here. Without it, the context refuses WebDriver sessions.
  if (automation_) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(
        context_, "automation-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
          auto* shell = static_cast<GtkShell*>(self);
          // The session reports the product's name to the driver. The info object is released once
          // the session has it.
          WebKitApplicationInfo* info = webkit_application_info_new();
          webkit_application_info_set_name(info, shell->config_.product_name.c_str());
          webkit_automation_session_set_application_info(session, info);
          webkit_application_info_unref(info);
          g_signal_connect(session, "create-web-view",
                           G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                             // A session that asks for a view gets the one existing view, never a
                             // new one.
                             return static_cast<GtkShell*>(self)->view_;
                           }),
                           shell);
        }),
        this);
  }
#endif

  content_ = webkit_user_content_manager_new();
  // Registered with reply, in the default script world, so each message from the page gets exactly
  // one answer through a GtkReply.
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kHandlerName, nullptr);
  // The detail after "::" must match kHandlerName. Returning TRUE tells WebKit that the reply is
  // taken and will come later.
  g_signal_connect(content_, "script-message-with-reply-received::burrowlock",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                  gpointer self) -> gboolean {
                     static_cast<GtkShell*>(self)->on_message(message, reply);
                     return TRUE;
                   }),
                   this);
  // The bridge script is added first, then the languages script. Both run at document start in the
  // top frame, before the page's own code.
  WebKitUserScript* script =
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  hand_over_languages(context_, content_);

  // Developer tools are off, and scripts cannot open windows on their own.
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
      "enable-back-forward-navigation-gestures", FALSE, nullptr);
  // is-controlled-by-automation is read only at construction, which is why automation_ is decided
  // above.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content_,
                                       "settings", settings, "is-controlled-by-automation", automation_, nullptr));
  // The view keeps the settings, so the local reference is dropped here.
  g_object_unref(settings);

  g_signal_connect(view_, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t,
                                  gpointer self) -> gboolean {
                     return static_cast<GtkShell*>(self)->decide_policy(d, t);
                   }),
                   this);
  // Returning null from "create" refuses every new view the page asks for.
  g_signal_connect(view_, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                   nullptr);
  // The page cannot close the window; a WebDriver session that ends does.
  if (automation_) {
    g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                       static_cast<GtkShell*>(self)->quit(0);
                     }),
                     this);
  }

  // Handlers for the four drag signals that turn file drags from the desktop into page events. The
  // drag-leave and drag-data-received handlers stop the signal while an outside drag is active.
  g_signal_connect(view_, "drag-motion",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext* c, int x, int y, guint t, gpointer self) -> gboolean {
                     return static_cast<GtkShell*>(self)->drag_motion(c, x, y, t);
                   }),
                   this);
  g_signal_connect(view_, "drag-leave", G_CALLBACK(+[](GtkWidget*, GdkDragContext* c, guint, gpointer self) {
                     static_cast<GtkShell*>(self)->drag_leave(c);
                   }),
                   this);
  g_signal_connect(view_, "drag-drop",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext* c, int x, int y, guint t, gpointer self) -> gboolean {
                     return static_cast<GtkShell*>(self)->drag_drop(c, x, y, t);
                   }),
                   this);
  g_signal_connect(view_, "drag-data-received",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext* c, int, int, GtkSelectionData* d, guint, guint t,
                                  gpointer self) { static_cast<GtkShell*>(self)->drag_data(c, d, t); }),
                   this);
}

bool GtkShell::decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return true;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
    if (uri == nullptr || std::strncmp(uri, kOrigin, std::strlen(kOrigin)) != 0) {
      webkit_policy_decision_ignore(decision);
      return true;
    }
  }
  return false;
}

void GtkShell::serve(WebKitURISchemeRequest* request) {
  const char* host_uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const Asset* asset = nullptr;
  if (host_uri != nullptr && std::strncmp(host_uri, kOrigin, std::strlen(kOrigin)) == 0 && path != nullptr) {
    std::string key = path;
    if (key.empty() || key == "/") key = "/" + config_.window.page;
    for (const Asset& a : config_.assets) {
      if (a.path == key) asset = &a;
    }
  }
  std::string body;
  if (asset != nullptr) {
    // The declared size bounds the output. A stream that decodes to more or less than it is
    // refused.
    body.resize(asset->size);
    std::size_t out = body.size();
    if (BrotliDecoderDecompress(asset->brotli.size(), asset->brotli.data(), &out,
                                reinterpret_cast<std::uint8_t*>(body.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
        out != asset->size) {
      asset = nullptr;
    }
  }
  if (asset == nullptr) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The body moves to the heap so the GBytes points at it without a copy. It is deleted when the
  // last reference to the bytes goes.
  auto* text = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(text->data(), text->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, text);
  GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  GRef<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes))));
  g_bytes_unref(bytes);
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), std::string(asset->content_type).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", std::string(asset->content_type).c_str());
  // Only HTML documents carry the policy, including types with parameters.
  if (asset->content_type.starts_with("text/html")) {
    soup_message_headers_append(headers, "Content-Security-Policy", config_.security_policy.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Takes a text out of a JS value into wiping storage and wipes WebKit's copy.
// The whole text, NULs included: a name with a NUL in it is another name.
SecretString take_text(JSCValue* value) {
  // The value is read as bytes with a length, so an embedded NUL stays in the copy. WebKit's
  // buffer is wiped in place after the copy is taken.
  SecretString out;
  if (GBytes* bytes = jsc_value_to_string_as_bytes(value)) {
    gsize n = 0;
    auto* data = static_cast<char*>(const_cast<void*>(g_bytes_get_data(bytes, &n)));
    if (data != nullptr) {
      out.assign(std::string_view(data, n));
      secure_wipe(data, n);
    }
    g_bytes_unref(bytes);
  }
  return out;
}

// The GtkReply is made first so that every path answers: either an explicit reject, or its
// destructor's refusal when the call is dropped. A call must be an array of two strings, [name,
// argsJSON]. Anything else is malformed.
void GtkShell::on_message(JSCValue* message, WebKitScriptMessageReply* reply) {
  JSCContext* ctx = jsc_value_get_context(message);
  auto answer = std::make_unique<GtkReply>(reply, ctx);
  if (!jsc_value_is_array(message)) {
    answer->reject("malformed command call");
    return;
  }
  GRef<JSCValue> name_value(jsc_value_object_get_property_at_index(message, 0));
  GRef<JSCValue> args_value(jsc_value_object_get_property_at_index(message, 1));
  if (!jsc_value_is_string(name_value.get()) || !jsc_value_is_string(args_value.get())) {
    answer->reject("malformed command call");
    return;
  }
  SecretString name_text = take_text(name_value.get());
  std::string name(name_text.view());
  CommandCall call{name, take_text(args_value.get()), std::move(answer)};
  // Returning here destroys call and its unanswered reply, so the page gets "no answer".
  if (!serving_ || exiting_) return;  // dropped: the page is going away

  // "plugin:" names are the shell's own and must be granted. Example: "plugin:dialog|open" passes
  // only if permissions.commands lists it and permissions.window equals this window's label.
  if (name.starts_with("plugin:")) {
    const auto& granted = config_.permissions.commands;
    if (config_.permissions.window != config_.window.label ||
        std::find(granted.begin(), granted.end(), name) == granted.end()) {
      call.reply->reject(not_allowed_text(name, config_.window.label));
      return;
    }
    // Bad JSON parses to a discarded value instead of throwing. That, and any value that is not an
    // object, becomes {}.
    json args = json::parse(call.args.view(), nullptr, false);
    if (!args.is_object()) args = json::object();
    shell_command(name, args, std::move(call.reply));
    return;
  }
  // Other names go to the application's hook. If the hook does not take the call, the reply is
  // still in call and is refused as unknown.
  if (!hooks_.on_command(call)) call.reply->reject(unknown_command_text(name));
}

// A missing key or a value that is not a string gives the fallback: {"title": 3} gives "".
std::string text_arg(const json& args, const char* key, std::string fallback = {}) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Only a JSON true counts. The string "true" or the number 1 gives false.
bool bool_arg(const json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

// Dialog commands hand the reply on. Listen and unlisten answer at once with null. For
// "plugin:event|listen" with no string "event", the error names the command as "listen", the text
// after '|'.
void GtkShell::shell_command(const std::string& name, const json& args, std::unique_ptr<CommandReply> reply) {
  if (name == "plugin:dialog|open") return dialog_open(args, std::move(reply));
  if (name == "plugin:dialog|save") return dialog_save(args, std::move(reply));
  if (name == "plugin:dialog|message") return dialog_message(args, std::move(reply));
  if (name == "plugin:event|listen" || name == "plugin:event|unlisten") {
    auto it = args.find("event");
    if (it == args.end() || !it->is_string()) {
      reply->reject("invalid args `event` for command `" + name.substr(name.find('|') + 1) +
                    "`: command missing required key event");
      return;
    }
    if (name.ends_with("|listen")) {
      listened_.insert(it->get<std::string>());
    } else {
      listened_.erase(it->get<std::string>());
    }
    reply->resolve(SecretString("null"));
    return;
  }
  // A granted "plugin:" name that the shell does not implement is refused as unknown.
  reply->reject(unknown_command_text(name));
}

// A native file dialog; its answer goes to the page when the user is done.
struct PendingDialog {
  // The dialog whose response completes the call, and the reply it completes. save picks a single
  // path over a list.
  GtkFileChooserNative* dialog;
  std::unique_ptr<CommandReply> reply;
  bool save;
};

// Takes back ownership of the PendingDialog, so it is freed on every response. Anything but
// accept, such as cancel or closing, resolves with null. A save resolves with the first path, and
// an open with an array of paths, or null if there are none.
void finish_file_dialog(GtkNativeDialog* native, int response, gpointer p) {
  std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(p));
  json result = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
    json paths = json::array();
    for (GSList* f = files; f != nullptr; f = f->next) {
      // Each path goes in as GTK gives it. json_text replaces bytes that are not UTF-8 when the
      // answer is written. The GTK string is freed right after.
      paths.push_back(static_cast<char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(files);
    if (pending->save) {
      if (!paths.empty()) result = paths[0];
    } else if (!paths.empty()) {
      result = std::move(paths);
    }
  }
  // The reply is resolved before the dialog's reference from gtk_file_chooser_native_new is
  // dropped.
  pending->reply->resolve(SecretString(json_text(result)));
  g_object_unref(native);
}

// Returns at once. The dialog runs on its own, and the reply waits in a PendingDialog until the
// response signal.
void GtkShell::dialog_open(const json& args, std::unique_ptr<CommandReply> reply) {
  bool directory = bool_arg(args, "directory");
  std::string title = text_arg(args, "title");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.empty() ? nullptr : title.c_str(), GTK_WINDOW(window_),
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), bool_arg(args, "multiple"));
  // Local-only files guarantee that get_filenames yields a path for every pick.
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // Handed to the response signal, where finish_file_dialog takes it back and deletes it.
  auto* pending = new PendingDialog{dialog, std::move(reply), false};
  g_signal_connect(dialog, "response", G_CALLBACK(finish_file_dialog), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void GtkShell::dialog_save(const json& args, std::unique_ptr<CommandReply> reply) {
  std::string title = text_arg(args, "title");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(),
                                                             GTK_WINDOW(window_), GTK_FILE_CHOOSER_ACTION_SAVE,
                                                             nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  // Example: "/home/a/x.txt" opens /home/a with the name x.txt. A relative "x.txt" sets only the
  // name, and the folder stays GTK's choice.
  std::string proposed = text_arg(args, "defaultPath");
  if (!proposed.empty()) {
    gchar* base = g_path_get_basename(proposed.c_str());
    if (g_path_is_absolute(proposed.c_str())) {
      gchar* dir = g_path_get_dirname(proposed.c_str());
      gtk_file_chooser_set_current_folder(chooser, dir);
      g_free(dir);
    }
    gtk_file_chooser_set_current_name(chooser, base);
    g_free(base);
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  auto* pending = new PendingDialog{dialog, std::move(reply), true};
  g_signal_connect(dialog, "response", G_CALLBACK(finish_file_dialog), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void GtkShell::dialog_message(const json& args, std::unique_ptr<CommandReply> reply) {
  std::string kind = text_arg(args, "kind", "info");
  // "error" and "warning" pick those kinds. Any other text, or none, gives info.
  GtkMessageType type = kind == "error" ? GTK_MESSAGE_ERROR : kind == "warning" ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
  std::string message = text_arg(args, "message");
  // The message goes through "%s", so its own '%' signs are shown as they are.
  GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window_), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             type, GTK_BUTTONS_OK, "%s", message.c_str());
  std::string title = text_arg(args, "title", config_.product_name);
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  // Released to the callback, which takes it back on the response. It resolves with null whichever
  // way the dialog was closed, then destroys the dialog.
  auto* pending = reply.release();
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int, gpointer p) {
                     std::unique_ptr<CommandReply> r(static_cast<CommandReply*>(p));
                     r->resolve(SecretString("null"));
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   pending);
  gtk_widget_show(dialog);
}

// Only events the page listens to are sent, and nothing once the view is gone. The name and
// payload go through json_text, so they arrive as literals:
// window.__BURROWLOCK__.__emit("drag-over",{"position":{...}}).
void GtkShell::emit(const std::string& event, const json& payload) {
  if (view_ == nullptr || !listened_.contains(event)) return;
  std::string script = "window.__BURROWLOCK__.__emit(" + json_text(event) + "," + json_text(payload) + ")";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// GTK gives logical pixels, and the scale factor turns them into device pixels: (10, 20) at scale
// 2 gives {"x":20,"y":40}.
json GtkShell::position(int x, int y) const {
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(view_));
  return json{{"x", x * scale}, {"y", y * scale}};
}

// True when any of the drag's offered targets is text/uri-list.
bool offers_files(GdkDragContext* ctx) {
  GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* t = gdk_drag_context_list_targets(ctx); t != nullptr; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
  }
  return false;
}

// A drag that starts inside the page (or carries no files) stays the web
// view's own; only files from outside are reported to the page.
bool outside_file_drag(GdkDragContext* ctx) { return gtk_drag_get_source_widget(ctx) == nullptr && offers_files(ctx); }

// The first motion of an outside file drag resets the state and asks for the paths at once, so the
// page can be told before the drop. Later motions emit drag-over only after the paths have
// arrived. A motion cancels a pending leave. Returning true with the copy status claims the drag
// from the web view.
bool GtkShell::drag_motion(GdkDragContext* ctx, int x, int y, guint time) {
  if (!drag_.active && !outside_file_drag(ctx)) return false;
  drag_.leave_pending = false;
  drag_.where = position(x, y);
  if (!drag_.active) {
    // The reset also clears where, which is why it is set again right after.
    drag_ = Drag{};
    drag_.active = true;
    drag_.where = position(x, y);
  }
  if (!drag_.requested) {
    drag_.requested = true;
    gtk_drag_get_data(GTK_WIDGET(view_), ctx, gdk_atom_intern_static_string("text/uri-list"), time);
  } else if (drag_.have_paths) {
    emit("drag-over", json{{"position", drag_.where}});
  }
  gdk_drag_status(ctx, GDK_ACTION_COPY, time);
  return true;
}

void GtkShell::drag_leave(GdkDragContext*) {
  if (!drag_.active) return;
  // Keeps the web view's own handler from seeing the leave of a drag the shell has claimed.
  g_signal_stop_emission_by_name(view_, "drag-leave");
  // GTK sends a leave just before every drop: report it only when no drop follows.
  drag_.leave_pending = true;
  // Checked from a later idle, by which time a drop that follows the leave has set dropped or
  // cleared leave_pending. The page hears drag-leave only if it heard drag-enter, that is, if
  // have_paths was set.
  on_main_thread([this] {
    if (!drag_.leave_pending || drag_.dropped) return;
    bool had_paths = drag_.have_paths;
    drag_ = Drag{};
    if (had_paths) emit("drag-leave", json::object());
  });
}

// With the paths already read, the drop is reported at once. Otherwise the data is asked for
// again, and drag_data reports the drop when it arrives. The drag is finished as a success, with
// no delete on the source side.
bool GtkShell::drag_drop(GdkDragContext* ctx, int x, int y, guint time) {
  if (!drag_.active) return false;
  drag_.leave_pending = false;
  drag_.dropped = true;
  drag_.where = position(x, y);
  if (drag_.have_paths) {
    json payload{{"paths", drag_.paths}, {"position", drag_.where}};
    drag_ = Drag{};
    gtk_drag_finish(ctx, TRUE, FALSE, time);
    emit("drag-drop", payload);
  } else {
    gtk_drag_get_data(GTK_WIDGET(view_), ctx, gdk_atom_intern_static_string("text/uri-list"), time);
  }
  return true;
}

void GtkShell::drag_data(GdkDragContext* ctx, GtkSelectionData* data, guint time) {
  if (!drag_.active) return;
  g_signal_stop_emission_by_name(view_, "drag-data-received");
  json paths = json::array();
  // Only URIs that convert to a local file name in valid UTF-8 are kept, and the rest are left
  // out. A drop can therefore carry fewer paths than were dragged, or none.
  if (gchar** uris = gtk_selection_data_get_uris(data)) {
    for (gchar** u = uris; *u != nullptr; ++u) {
      gchar* file = g_filename_from_uri(*u, nullptr, nullptr);
      if (file != nullptr && g_utf8_validate(file, -1, nullptr)) paths.push_back(file);
      g_free(file);
    }
    g_strfreev(uris);
  }
  // A drop that was waiting for data is finished and reported here, with the paths just read.
  if (drag_.dropped) {
    json payload{{"paths", paths}, {"position", drag_.where}};
    drag_ = Drag{};
    gtk_drag_finish(ctx, TRUE, FALSE, time);
    emit("drag-drop", payload);
    return;
  }
  // Data that arrives again before the drop is ignored, so the first paths stand.
  if (drag_.have_paths) return;
  drag_.have_paths = true;
  drag_.paths = paths;
  emit("drag-enter", json{{"paths", paths}, {"position", drag_.where}});
}

// WebKit opens its remote inspector to whoever names a port in these
// variables, and the inspector can run script in the page and so call the
// bridge. Only a test build keeps the one WebKitWebDriver sets.
void clear_inspector_environment() {
  ::unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
#ifndef BW_TEST_AUTOMATION
  ::unsetenv("WEBKIT_INSPECTOR_SERVER");
#endif
}

// The running copy answers "activate" from a second start by bringing its
// window to the front. Without a session bus GLib registers the name nowhere
// and nothing answers.
GApplication* answer_as(const std::string& instance_id, GtkWidget** window) {
  // An empty or invalid id means no bus name at all. If another process already owns the name,
  // registration comes back remote, and this copy answers nothing.
  if (instance_id.empty() || !g_application_id_is_valid(instance_id.c_str())) return nullptr;
  GApplication* app = g_application_new(instance_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  if (!g_application_register(app, nullptr, nullptr) || g_application_get_is_remote(app)) {
    g_object_unref(app);
    return nullptr;
  }
  // The handler gets the address of window_, not its value. It therefore sees the window opened
  // after registration, and null once run has destroyed it.
  g_signal_connect(app, "activate", G_CALLBACK(+[](GApplication*, gpointer w) {
                     auto* win = *static_cast<GtkWidget**>(w);
                     if (win != nullptr) gtk_window_present(GTK_WINDOW(win));
                   }),
                   window);
  return app;
}

}  // namespace

// Registers under the same id. Only when the name is already owned elsewhere (remote) does
// activate go to that copy. Otherwise false is returned, and the local registration ends with app.
bool raise_running_copy(const std::string& instance_id) {
  if (instance_id.empty() || !g_application_id_is_valid(instance_id.c_str())) return false;
  GRef<GApplication> app(g_application_new(instance_id.c_str(), G_APPLICATION_DEFAULT_FLAGS));
  if (!g_application_register(app.get(), nullptr, nullptr) || !g_application_get_is_remote(app.get())) return false;
  g_application_activate(app.get());
  // The call goes out without waiting for an answer; see that it has left.
  GRef<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  return bus && g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
}

// The inspector variables are cleared before GTK and WebKit start. The bus name is claimed right
// after construction, and open_window later fills in the window pointer it uses.
std::unique_ptr<Shell> build_shell(ShellConfig config, ShellHooks hooks, std::string& error) {
  clear_inspector_environment();
  if (!gtk_init_check(nullptr, nullptr)) {
    error = "cannot open the display";
    return nullptr;
  }
  // The program name set here is the window class the desktop matches the window by.
  g_set_prgname(config.program_name.c_str());
  g_set_application_name(config.product_name.c_str());
  auto shell = std::make_unique<GtkShell>(std::move(config), std::move(hooks));
  shell->answer_on_bus();
  return shell;
}

}  // namespace bw::platform
