#include "webshell/file_drop_gtk.h"

#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

namespace vt::webshell {
namespace {

using nlohmann::json;

struct DropState {
  ShellCore* core;
  std::string label;
  bool inside = false;
};

bool carries_files(GtkWidget* widget, GdkDragContext* context) {
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(list, 0);
  GdkAtom target = gtk_drag_dest_find_target(widget, context, list);
  gtk_target_list_unref(list);
  return target != GDK_NONE;
}

json position_json(GtkWidget* widget, int x, int y) {
  const int scale = gtk_widget_get_scale_factor(widget);
  return {{"x", x * scale}, {"y", y * scale}};
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, int x, int y, guint time,
                        gpointer data) {
  auto* drop = static_cast<DropState*>(data);
  if (!carries_files(widget, context)) return FALSE;
  ShellCore& core = *drop->core;
  const json position = position_json(widget, x, y);
  if (!drop->inside) {
    drop->inside = true;
    core.emit_to_window(drop->label, "drag-enter",
                        {{"paths", json::array()}, {"position", position}});
  }
  core.emit_to_window(drop->label, "drag-over", {{"position", position}});
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
  auto* drop = static_cast<DropState*>(data);
  if (!carries_files(widget, context)) return;
  if (drop->inside) {
    drop->inside = false;
    drop->core->emit_to_window(drop->label, "drag-leave", json::object());
  }
  g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, int, int, guint time, gpointer) {
  if (!carries_files(widget, context)) return FALSE;
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(list, 0);
  GdkAtom target = gtk_drag_dest_find_target(widget, context, list);
  gtk_target_list_unref(list);
  gtk_drag_get_data(widget, context, target, time);
  return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, int x, int y,
                           GtkSelectionData* selection, guint, guint time, gpointer data) {
  auto* drop = static_cast<DropState*>(data);
  char** uris = gtk_selection_data_get_uris(selection);
  if (!uris) return;
  json paths = json::array();
  for (char** uri = uris; *uri; ++uri) {
    char* path = g_filename_from_uri(*uri, nullptr, nullptr);
    if (path) paths.push_back(path);
    g_free(path);
  }
  g_strfreev(uris);
  drop->inside = false;
  // Dropped files become an event; the web view must not navigate to them.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
  drop->core->emit_to_window(drop->label, "drag-drop",
                             {{"paths", paths}, {"position", position_json(widget, x, y)}});
}

}  // namespace

void deliver_file_drops(WebKitWebView* view, ShellCore& core, const std::string& label) {
  auto* drop = new DropState{&core, label};
  g_object_set_data_full(G_OBJECT(view), "vt-file-drop", drop,
                         [](gpointer p) { delete static_cast<DropState*>(p); });
  g_signal_connect(view, "drag-motion", G_CALLBACK(&on_drag_motion), drop);
  g_signal_connect(view, "drag-leave", G_CALLBACK(&on_drag_leave), drop);
  g_signal_connect(view, "drag-drop", G_CALLBACK(&on_drag_drop), drop);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(&on_drag_data_received), drop);
}

}  // namespace vt::webshell
