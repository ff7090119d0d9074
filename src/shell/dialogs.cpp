// The shell's dialogs for the page: file and folder choosers, the save chooser and alerts.
#include <memory>
#include <string>
#include <utility>

#include "base/secret.h"
#include "shell/gtk_shell.h"

namespace bw::shell {
namespace {

std::string text_arg(const json& args, const char* key, std::string fallback = {}) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : fallback;
}

bool bool_arg(const json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

// A native file dialog; its answer goes to the page when the user is done.
struct PendingDialog {
  GtkFileChooserNative* dialog;
  std::unique_ptr<CommandReply> reply;
  bool save;
};

void finish_file_dialog(GtkNativeDialog* native, int response, gpointer p) {
  std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(p));
  json result = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
    json paths = json::array();
    for (GSList* f = files; f != nullptr; f = f->next) {
      paths.push_back(path_json(static_cast<char*>(f->data)));
      g_free(f->data);
    }
    g_slist_free(files);
    if (pending->save) {
      if (!paths.empty()) result = paths[0];
    } else if (!paths.empty()) {
      result = std::move(paths);
    }
  }
  pending->reply->resolve(SecretString(json_text(result)));
  g_object_unref(native);
}

// Shows a modal file dialog; its answer goes to the page when the user is done.
void show_file_dialog(GtkFileChooserNative* dialog, std::unique_ptr<CommandReply> reply, bool save) {
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  auto* pending = new PendingDialog{dialog, std::move(reply), save};
  g_signal_connect(dialog, "response", G_CALLBACK(finish_file_dialog), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

// GTK's file chooser records every file it hands out in the desktop's
// recent-files list, which would name the files hidden in the vault to every
// other program. In this process the list is neither added to nor written:
// with recent files off here the chooser's additions do nothing, but the
// recent manager still rewrites the list (emptied, as the setting asks) when
// told of a change, so its handler that writes is removed as well.
void keep_picks_out_of_recent_files() {
  g_object_set(gtk_settings_get_default(), "gtk-recent-files-enabled", FALSE, nullptr);
  auto* recent = static_cast<GtkRecentManagerClass*>(g_type_class_ref(GTK_TYPE_RECENT_MANAGER));
  recent->changed = nullptr;
}

json path_json(const char* path) {
  if (g_utf8_validate(path, -1, nullptr)) return path;
  gchar* name = g_filename_display_basename(path);
  json marked{{"invalid", name}};
  g_free(name);
  return marked;
}

void GtkShell::dialog_open(const json& args, std::unique_ptr<CommandReply> reply) {
  bool directory = bool_arg(args, "directory");
  std::string title = text_arg(args, "title");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.empty() ? nullptr : title.c_str(), GTK_WINDOW(window_),
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), bool_arg(args, "multiple"));
  show_file_dialog(dialog, std::move(reply), false);
}

void GtkShell::dialog_save(const json& args, std::unique_ptr<CommandReply> reply) {
  std::string title = text_arg(args, "title");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(),
                                                             GTK_WINDOW(window_), GTK_FILE_CHOOSER_ACTION_SAVE,
                                                             nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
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
  show_file_dialog(dialog, std::move(reply), true);
}

void GtkShell::dialog_message(const json& args, std::unique_ptr<CommandReply> reply) {
  std::string kind = text_arg(args, "kind", "info");
  GtkMessageType type = kind == "error" ? GTK_MESSAGE_ERROR : kind == "warning" ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
  std::string message = text_arg(args, "message");
  GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window_), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             type, GTK_BUTTONS_OK, "%s", message.c_str());
  std::string title = text_arg(args, "title", config_.product_name);
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  auto* pending = reply.release();
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int, gpointer p) {
                     std::unique_ptr<CommandReply> r(static_cast<CommandReply*>(p));
                     r->resolve(SecretString("null"));
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   pending);
  gtk_widget_show(dialog);
}

}  // namespace bw::shell
