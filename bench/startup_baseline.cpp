// The start-up benchmark's baseline: the least a WebKitGTK window can do, a window of the main
// window's size with a web view painting a small page. Once the page has been painted (two frame
// callbacks after it was shown, as the client's pages announce it) the window gets the same
// _VT_PAINTED mark the client's windows get. Runs until it is ended by a signal.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr char kPage[] =
    "<!DOCTYPE html><html><head><meta charset=utf-8><style>"
    "body{margin:0;font:15px sans-serif;background:#eef1f6}"
    ".card{width:380px;margin:120px auto;padding:32px;border-radius:16px;background:#fff}"
    "</style></head><body><div class=card><h1>Sign in</h1><p>A static page.</p></div><script>"
    "requestAnimationFrame(()=>requestAnimationFrame(()=>"
    "window.webkit.messageHandlers.painted.postMessage(1)));"
    "</script></body></html>";

void on_painted(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk) return;
  const long paints = 1;
  gdk_property_change(gdk, gdk_atom_intern_static_string("_VT_PAINTED"), gdk_atom_intern_static_string("CARDINAL"),
                      32, GDK_PROP_MODE_REPLACE, reinterpret_cast<const guchar*>(&paints), 1);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argc > 1 ? argv[1] : "vt startup baseline");
  gtk_window_set_default_size(GTK_WINDOW(window), 960, 640);
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(manager, "painted");
  g_signal_connect(manager, "script-message-received::painted", G_CALLBACK(on_painted), window);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(manager);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
