/*
 * Shows a page's script dialog as a GTK message dialog and answers WebKit later, from signal
 * handlers. show_script_dialog takes a reference on the request and returns at once. The response
 * handler stores the answer and destroys the window; the destroy handler then closes the request
 * and frees the state, so a window that goes without a response takes the same way out.
 */
#include "webshell/script_dialogs_gtk.h"

#include "base/translate.h"

namespace vt::webshell {
namespace {

// Owned by the dialog window: the page's request stays open until the window goes, however it
// goes (an answer, Escape, or its parent destroyed with it).
struct OpenDialog {
  WebKitScriptDialog* request;
  GtkWidget* entry;  // the prompt's text field, or null
};

void on_script_dialog_response(GtkDialog* window, gint response, gpointer data) {
  auto* open = static_cast<OpenDialog*>(data);
  // Cancel, Escape and the window's close button give other responses and count as a refusal.
  const bool accepted = response == GTK_RESPONSE_OK;
  switch (webkit_script_dialog_get_dialog_type(open->request)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(open->request, accepted);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      // Left unset, the page's prompt() gives null: cancelled.
      if (accepted && open->entry) webkit_script_dialog_prompt_set_text(open->request, gtk_entry_get_text(GTK_ENTRY(open->entry)));
      break;
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      break;
  }
  // Must come last: it runs on_script_dialog_destroy, which deletes open.
  gtk_widget_destroy(GTK_WIDGET(window));
}

void on_script_dialog_destroy(GtkWidget*, gpointer data) {
  auto* open = static_cast<OpenDialog*>(data);
  // Closing lets the waiting page script go on, so the answer has to be set by now. The unref
  // matches the ref taken in show_script_dialog.
  webkit_script_dialog_close(open->request);
  webkit_script_dialog_unref(open->request);
  delete open;
}

}  // namespace

gboolean show_script_dialog(WebKitScriptDialog* dialog, GtkWindow* parent) {
  const auto type = webkit_script_dialog_get_dialog_type(dialog);
  const bool question = type != WEBKIT_SCRIPT_DIALOG_ALERT;
  const char* message = webkit_script_dialog_get_message(dialog);
  // The page's text goes through "%s" so that percent signs in it are not read as a format.
  GtkWidget* window = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s",
                                             message ? message : "");
  const char* title = parent ? gtk_window_get_title(parent) : nullptr;
  gtk_window_set_title(GTK_WINDOW(window), title ? title : "");
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER_ON_PARENT);
  if (question) gtk_dialog_add_button(GTK_DIALOG(window), tr("Отмена").c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(window), tr("ОК").c_str(), GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(window), GTK_RESPONSE_OK);

  // The reference keeps the request alive after the signal handler returns.
  auto* open = new OpenDialog{webkit_script_dialog_ref(dialog), nullptr};
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    open->entry = gtk_entry_new();
    const char* preset = webkit_script_dialog_prompt_get_default_text(dialog);
    gtk_entry_set_text(GTK_ENTRY(open->entry), preset ? preset : "");
    // Enter in the field then presses OK, the default response.
    gtk_entry_set_activates_default(GTK_ENTRY(open->entry), TRUE);
    gtk_container_add(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(window))), open->entry);
  }
  g_signal_connect(window, "response", G_CALLBACK(on_script_dialog_response), open);
  g_signal_connect(window, "destroy", G_CALLBACK(on_script_dialog_destroy), open);
  gtk_widget_show_all(window);
  return TRUE;
}

}  // namespace vt::webshell
