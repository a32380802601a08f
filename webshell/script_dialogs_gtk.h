// A page's alert, confirm and prompt shown as the application's own dialog rather than the web
// engine's: titled as the calling window, its buttons in the interface language, modal to that
// window, answered without blocking the main loop. Internal to the GTK backend.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace vt::webshell {

// The web view's "script-dialog" handler: shows the dialog over `parent` and answers the page
// when the user does. Always handles it (TRUE).
gboolean show_script_dialog(WebKitScriptDialog* dialog, GtkWindow* parent);

}  // namespace vt::webshell
