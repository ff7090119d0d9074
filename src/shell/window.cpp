// The GTK shell's start-up and exit: the toolkit, the window, the web view and the languages.
#include <dlfcn.h>
#include <glib-unix.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "shell/gtk_shell.h"

namespace bw::shell {
namespace {

// The system's languages, most wanted first (GLib follows LANGUAGE, LC_ALL,
// LC_MESSAGES and LANG), as the web view's tags: "fr_CA.UTF-8" gives "fr-CA".
// With none set the list holds "und" (undetermined), so that the web view does
// not fall back on a language of its own choosing.
std::vector<std::string> system_languages() {
  std::vector<std::string> tags;
  for (const char* const* name = g_get_language_names(); *name != nullptr; ++name) {
    std::string tag(*name);
    tag.resize(std::min(tag.find_first_of(".@"), tag.size()));
    std::replace(tag.begin(), tag.end(), '_', '-');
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
  std::vector<std::string> tags = system_languages();
  std::vector<const char*> list;
  for (const auto& tag : tags) list.push_back(tag.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_preferred_languages(context, list.data());

  std::string source = "(() => { const list = Object.freeze(" + json(tags).dump() +
                       "); Object.defineProperty(Navigator.prototype, 'languages',"
                       " { configurable: true, enumerable: true, get: () => list }); })();";
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// A full collection of the script context the page's calls arrive in, so that
// the calls and answers it still holds are freed (and so overwritten) now.
// JavaScriptCore exports this for WebKit's own tests without declaring it in
// its headers; where it is missing, WebKit drops the context ten seconds after
// its last use, and what it held is overwritten then.
void collect_garbage(JSCContext* context) {
  using Collect = void (*)(JSCContext*, bool);
  static auto collect = reinterpret_cast<Collect>(dlsym(RTLD_DEFAULT, "_Z24jscContextGarbageCollectP11_JSCContextb"));
  if (collect != nullptr) collect(context, true);
}

constexpr PageLostText kPageLost[] = {
    {"pt", "A tela parou e não pôde ser recarregada.",
     "Ela parou inesperadamente várias vezes em um minuto. Seu cofre foi bloqueado. O Burrowlock será fechado; "
     "abra-o de novo para continuar."},
    {"en", "The screen stopped and could not be reloaded.",
     "It stopped unexpectedly several times within a minute. Your vault has been locked. Burrowlock will now close; "
     "open it again to go on."},
    {"es", "La pantalla se detuvo y no se pudo volver a cargar.",
     "Se detuvo inesperadamente varias veces en un minuto. Tu caja fuerte se ha bloqueado. Burrowlock se cerrará; "
     "vuelve a abrirlo para continuar."},
    {"fr", "L'écran s'est arrêté et n'a pas pu être rechargé.",
     "Il s'est arrêté de façon inattendue plusieurs fois en une minute. Votre coffre a été verrouillé. Burrowlock "
     "va se fermer ; rouvrez-le pour continuer."},
    {"de", "Die Anzeige wurde beendet und konnte nicht neu geladen werden.",
     "Sie wurde innerhalb einer Minute mehrmals unerwartet beendet. Dein Tresor wurde gesperrt. Burrowlock wird "
     "jetzt geschlossen; öffne es erneut, um fortzufahren."},
    {"it", "La schermata si è interrotta e non è stato possibile ricaricarla.",
     "Si è interrotta inaspettatamente più volte in un minuto. La tua cassaforte è stata bloccata. Burrowlock verrà "
     "chiuso; riaprilo per continuare."},
};

}  // namespace

const PageLostText& page_lost_text(const std::vector<std::string>& languages) {
  for (const auto& tag : languages) {
    for (const auto& text : kPageLost)
      if (g_ascii_strncasecmp(tag.c_str(), text.language, 2) == 0) return text;
  }
  return kPageLost[0];
}

// Scrolling areas inside the page scroll on the page's own thread, drawn into the
// page's layer, instead of each being a layer of its own moved by a thread of the
// engine's. A composited scroller costs the compositor a second full layer in every
// frame it scrolls (the page beneath it and the scrolled content over it), and where
// GL itself runs on the CPU (a machine without a GPU, a remote or virtual display) that
// second layer is what makes a scroll through a large folder miss frames. What the
// browser repaints as it scrolls is text, flat colours and small pictures, cheap to
// paint anywhere. A WebKit without the switch keeps its own way.
void scroll_areas_on_the_page_thread(WebKitSettings* settings) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (std::strcmp(webkit_feature_get_identifier(feature), "AsyncOverflowScrolling") == 0)
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
  }
  webkit_feature_list_unref(features);
}

GtkShell::~GtkShell() {
  if (calls_ != nullptr) g_object_unref(calls_);
  if (instance_ != nullptr) g_object_unref(instance_);
  if (window_ != nullptr) gtk_widget_destroy(window_);
  if (content_ != nullptr) g_object_unref(content_);
  if (context_ != nullptr) g_object_unref(context_);
}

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
  g_idle_add(ready_cb, this);
  keep_picks_out_of_recent_files();
  // Not gtk_main: on its way out it rewrites the desktop's recent-files list
  // from memory (emptied, with recent files off here). What else it does then,
  // handing the clipboard to the desktop's keeper, is done here.
  loop_ = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop_);
  g_main_loop_unref(loop_);
  loop_ = nullptr;
  gtk_clipboard_store(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  if (serving_) {
    exiting_ = true;
    hooks_.on_run_event(RunEvent::exit);
  }
  if (window_ != nullptr) {
    gtk_widget_destroy(window_);
    window_ = nullptr;
    view_ = nullptr;
  }
  return status_;
}

void GtkShell::quit(int status) {
  if (exiting_) return;
  if (serving_) hooks_.on_run_event(RunEvent::exit_requested);
  status_ = status;
  exiting_ = true;
  if (loop_ != nullptr) g_main_loop_quit(loop_);
}

gboolean GtkShell::ready_cb(gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (!shell->ready()) shell->quit(1);
  return G_SOURCE_REMOVE;
}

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

  if (!config_.window_icon_png.empty()) {
    GRef<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (loader && gdk_pixbuf_loader_write(loader.get(), config_.window_icon_png.data(),
                                          config_.window_icon_png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader.get(), nullptr)) {
      if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader.get())) gtk_window_set_icon(win, icon);
    }
  }

  const auto* bg = config_.window.background;
  GdkRGBA rgba{bg[0] / 255.0, bg[1] / 255.0, bg[2] / 255.0, bg[3] / 255.0};
  GRef<GtkCssProvider> css(gtk_css_provider_new());
  // The alpha in thousandths, written without the locale's decimal mark: GTK
  // reads CSS numbers with a point whatever the user's language.
  const int alpha = (bg[3] * 1000 + 127) / 255;
  char rule[96];
  std::snprintf(rule, sizeof rule, "window { background-color: rgba(%d,%d,%d,%d.%03d); }", bg[0], bg[1], bg[2],
                alpha / 1000, alpha % 1000);
  gtk_css_provider_load_from_data(css.get(), rule, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<GtkShell*>(self)->quit(0);
                     return TRUE;  // torn down after the exit event
                   }),
                   this);

  make_web_view();
  webkit_web_view_set_background_color(view_, &rgba);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  load_page();
  gtk_widget_show_all(window_);
  gtk_window_present(win);
}

void GtkShell::make_web_view() {
  // The page's own storage (its settings) beside the application's data; what
  // WebKit can rebuild in the user's cache directory. WebKit creates either
  // only when it writes there; page content is never cached on the disk.
  GRef<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", config_.webview_data_dir.c_str(), "base-cache-directory",
      config_.webview_cache_dir.c_str(), nullptr));
  context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data.get(), nullptr));
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_page_scheme();

#ifdef BW_TEST_AUTOMATION
  // Only a test build, and only when WebKitWebDriver started the process.
  automation_ = std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
  if (automation_) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(
        context_, "automation-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
          auto* shell = static_cast<GtkShell*>(self);
          WebKitApplicationInfo* info = webkit_application_info_new();
          webkit_application_info_set_name(info, shell->config_.product_name.c_str());
          webkit_automation_session_set_application_info(session, info);
          webkit_application_info_unref(info);
          g_signal_connect(session, "create-web-view",
                           G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                             return static_cast<GtkShell*>(self)->view_;
                           }),
                           shell);
        }),
        this);
  }
#endif

  connect_bridge();
  hand_over_languages(context_, content_);

  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
      "enable-back-forward-navigation-gestures", FALSE, nullptr);
  scroll_areas_on_the_page_thread(settings);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content_,
                                       "settings", settings, "is-controlled-by-automation", automation_, nullptr));
  g_object_unref(settings);

  g_signal_connect(view_, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t,
                                  gpointer self) -> gboolean {
                     return static_cast<GtkShell*>(self)->decide_policy(d, t);
                   }),
                   this);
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
  connect_drags();
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
                     static_cast<GtkShell*>(self)->page_ended(reason);
                   }),
                   this);
}

void GtkShell::load_page(const char* fragment) {
  std::string url = std::string(kOrigin) + config_.window.page + fragment;
  webkit_web_view_load_uri(view_, url.c_str());
}

void GtkShell::restart_page(JSCContext* calls) {
  if (view_ == nullptr || exiting_ || restarting_) return;
  restarting_ = true;
  calls_ = JSC_CONTEXT(g_object_ref(calls));
  // A script sent after the answers runs after the page has taken them.
  webkit_web_view_evaluate_javascript(
      view_, "0", -1, nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer self) {
        if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
          g_object_unref(value);
        }
        static_cast<GtkShell*>(self)->replace_web_process();
      },
      this);
}

// The page's memory goes back to the system with its process; its stored
// settings live in the network process, which stays.
void GtkShell::replace_web_process() {
  restarting_ = false;
  JSCContext* calls = std::exchange(calls_, nullptr);
  if (view_ != nullptr && !exiting_) {
    webkit_web_view_terminate_web_process(view_);
    listened_.clear();  // the new page listens afresh
    collect_garbage(calls);
    load_page();
  }
  g_object_unref(calls);
}

// The page's web process ended without our asking (it crashed, or went past
// WebKit's memory limit) and the window would stay blank. The vault lives in
// this process and is as it was, so the page is loaded again, its address
// marked for it to tell the user once. A page that ends again at once every
// time is reloaded a few times only, then given up.
void GtkShell::page_ended(WebKitWebProcessTerminationReason reason) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || view_ == nullptr || exiting_ || page_given_up_) return;
  std::fprintf(stderr, "The page's web process ended unexpectedly (%s).\n",
               reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "over its memory limit");
  listened_.clear();
  if (restarting_) return;  // the restart under way loads the page
  constexpr gint64 kSpan = 60 * G_USEC_PER_SEC;
  constexpr std::size_t kReloads = 3;
  const gint64 now = g_get_monotonic_time();
  std::erase_if(page_ends_, [now](gint64 at) { return now - at > kSpan; });
  if (page_ends_.size() >= kReloads) {
    std::fprintf(stderr, "The page ended %zu times within a minute; it is not loaded again.\n", kReloads + 1);
    give_up_page();
    return;
  }
  page_ends_.push_back(now);
  load_page("#reloaded");
}

// Without its page the window can neither show the vault nor lock it: the vault
// is locked here and now, the user is told why the window stopped, and the
// application ends once the message is closed.
void GtkShell::give_up_page() {
  page_given_up_ = true;
  if (serving_) hooks_.on_run_event(RunEvent::page_lost);
  const PageLostText& text = page_lost_text(system_languages());
  std::fprintf(stderr, "The vault has been locked; the application ends once its message is closed.\n");
  GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window_),
                                             static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", text.headline);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.detail);
  gtk_window_set_title(GTK_WINDOW(dialog), config_.product_name.c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog*, int, gpointer self) {
                     static_cast<GtkShell*>(self)->quit(1);
                   }),
                   this);
  gtk_widget_show(dialog);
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

// The running copy answers "activate" from a second start by bringing its
// window to the front. Without a session bus GLib registers the name nowhere
// and nothing answers.
void GtkShell::answer_on_bus() {
  const std::string& id = config_.instance_id;
  if (id.empty() || !g_application_id_is_valid(id.c_str())) return;
  GApplication* app = g_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  if (!g_application_register(app, nullptr, nullptr) || g_application_get_is_remote(app)) {
    g_object_unref(app);
    return;
  }
  g_signal_connect(app, "activate", G_CALLBACK(+[](GApplication*, gpointer w) {
                     auto* win = *static_cast<GtkWidget**>(w);
                     if (win != nullptr) gtk_window_present(GTK_WINDOW(win));
                   }),
                   &window_);
  instance_ = app;
}

bool raise_running_copy(const std::string& instance_id) {
  if (instance_id.empty() || !g_application_id_is_valid(instance_id.c_str())) return false;
  GRef<GApplication> app(g_application_new(instance_id.c_str(), G_APPLICATION_DEFAULT_FLAGS));
  if (!g_application_register(app.get(), nullptr, nullptr) || !g_application_get_is_remote(app.get())) return false;
  g_application_activate(app.get());
  // The call goes out without waiting for an answer; see that it has left.
  GRef<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  return bus && g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
}

std::unique_ptr<Shell> build_shell(ShellConfig config, ShellHooks hooks, std::string& error) {
  if (!gtk_init_check(nullptr, nullptr)) {
    error = "cannot open the display";
    return nullptr;
  }
  g_set_prgname(config.program_name.c_str());
  g_set_application_name(config.product_name.c_str());
  auto shell = std::make_unique<GtkShell>(std::move(config), std::move(hooks));
  shell->answer_on_bus();
  return shell;
}

}  // namespace bw::shell
