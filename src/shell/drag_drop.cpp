// Files dragged in from the desktop onto the window, reported to the page as the drag events.
#include "shell/gtk_shell.h"

namespace bw::shell {
namespace {

GdkAtom uri_list_target() { return gdk_atom_intern_static_string("text/uri-list"); }

// True when any target the drag offers is the URI list, the only form in which files are asked
// for.
bool offers_files(GdkDragContext* ctx) {
  GdkAtom uri_list = uri_list_target();
  for (GList* t = gdk_drag_context_list_targets(ctx); t != nullptr; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
  }
  return false;
}

// A drag that starts inside the page (or carries no files) stays the web
// view's own; only files from outside are reported to the page.
bool outside_file_drag(GdkDragContext* ctx) { return gtk_drag_get_source_widget(ctx) == nullptr && offers_files(ctx); }

}  // namespace

// Each handler hands the GTK signal to the shell; the booleans returned tell GTK whether the shell
// took the drag, so a false one leaves it to the web view.
void GtkShell::connect_drags() {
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

// Widget coordinates times the scale factor, so the page gets device pixels: at scale 2, (10, 20)
// goes as (20, 40).
json GtkShell::position(int x, int y) const {
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(view_));
  return json{{"x", x * scale}, {"y", y * scale}};
}

bool GtkShell::drag_motion(GdkDragContext* ctx, int x, int y, guint time) {
  // A motion after a leave means the drag goes on, so the pending leave is cancelled.
  if (!drag_.active && !outside_file_drag(ctx)) return false;
  drag_.leave_pending = false;
  drag_.where = position(x, y);
  if (!drag_.active) {
    // A new drag starts from an empty state, nothing of an earlier one kept; the position is set
    // again after that reset.
    drag_ = Drag{};
    drag_.active = true;
    drag_.where = position(x, y);
  }
  // Only the first motion asks for the files; drag_data reports drag-enter when they come, and
  // only after that do motions report drag-over.
  if (!drag_.requested) {
    drag_.requested = true;
    gtk_drag_get_data(GTK_WIDGET(view_), ctx, uri_list_target(), time);
  } else if (drag_.have_paths) {
    emit("drag-over", json{{"position", drag_.where}});
  }
  // The drag is accepted as a copy, nothing is moved.
  gdk_drag_status(ctx, GDK_ACTION_COPY, time);
  return true;
}

void GtkShell::drag_leave(GdkDragContext*) {
  if (!drag_.active) return;
  // The web view never sees this leave.
  g_signal_stop_emission_by_name(view_, "drag-leave");
  // GTK sends a leave just before every drop: report it only when no drop follows.
  drag_.leave_pending = true;
  // Deferred so that a drop arriving in between clears leave_pending or sets dropped first.
  on_main_thread([this] {
    if (!drag_.leave_pending || drag_.dropped) return;
    bool had_paths = drag_.have_paths;
    drag_ = Drag{};
    if (had_paths) emit("drag-leave", json::object());
  });
}

bool GtkShell::drag_drop(GdkDragContext* ctx, int x, int y, guint time) {
  if (!drag_.active) return false;
  drag_.leave_pending = false;
  drag_.dropped = true;
  drag_.where = position(x, y);
  // The state is reset before the event goes out; without known paths the files are asked for now
  // and drag_data sends the drop.
  if (drag_.have_paths) {
    json payload{{"paths", drag_.paths}, {"position", drag_.where}};
    drag_ = Drag{};
    gtk_drag_finish(ctx, TRUE, FALSE, time);
    emit("drag-drop", payload);
  } else {
    gtk_drag_get_data(GTK_WIDGET(view_), ctx, uri_list_target(), time);
  }
  return true;
}

void GtkShell::drag_data(GdkDragContext* ctx, GtkSelectionData* data, guint time) {
  if (!drag_.active) return;
  // The web view never gets the data of a drag the shell has taken.
  g_signal_stop_emission_by_name(view_, "drag-data-received");
  json paths = json::array();
  if (gchar** uris = gtk_selection_data_get_uris(data)) {
    for (gchar** u = uris; *u != nullptr; ++u) {
      // A URI that names no local file is no path.
      gchar* file = g_filename_from_uri(*u, nullptr, nullptr);
      if (file != nullptr) paths.push_back(path_json(file));
      g_free(file);
    }
    g_strfreev(uris);
  }
  if (drag_.dropped) {
    json payload{{"paths", paths}, {"position", drag_.where}};
    drag_ = Drag{};
    gtk_drag_finish(ctx, TRUE, FALSE, time);
    emit("drag-drop", payload);
    return;
  }
  // A second answer for one drag is ignored, so drag-enter goes out once.
  if (drag_.have_paths) return;
  drag_.have_paths = true;
  drag_.paths = paths;
  emit("drag-enter", json{{"paths", paths}, {"position", drag_.where}});
}

}  // namespace bw::shell
