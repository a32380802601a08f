/*
 * Shows GTK file choosers and turns the user's choice into paths. Each GtkDialogs method fills a
 * Chooser and passes it to run, which has show build the dialog on the main thread and waits. The
 * dialog's response goes through on_response into the Answer callback, which ends the wait. An
 * empty path list means the user cancelled, while a failure means no dialog could be shown.
 */
#include <gtk/gtk.h>

#include <filesystem>
#include <functional>

#include "base/translate.h"
#include "webshell/dialogs.h"
#include "webshell/main_loop_gtk.h"

namespace vt::webshell {
namespace {

using Paths = std::vector<std::string>;
using Answer = std::function<void(Paths)>;

// GtkDialogs fills this by position, so the order of the fields is part of its use: a field added
// in the middle shifts the values after it.
struct Chooser {
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title;
  std::string accept_label;
  std::string start_folder;
  std::string suggested_name;
  bool multiple = false;
  std::vector<FileFilter> filters;
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* answer = static_cast<Answer*>(data);
  Paths paths;
  // Any other response, including closing the window, leaves the list empty and so counts as a
  // cancel.
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* item = names; item; item = item->next) {
      paths.emplace_back(static_cast<char*>(item->data));
    }
    // The list and its strings belong to the caller. They are freed here, after the loop has
    // copied each name.
    g_slist_free_full(names, g_free);
  }
  (*answer)(std::move(paths));
  // Comes after the answer, because destroying the dialog also drops the signal connection that
  // owns the Answer.
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Builds and shows the dialog; its answer goes to `answer`. Main thread.
void show(const Chooser& chooser, Answer answer) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      chooser.title.c_str(), nullptr, chooser.action, tr("Отмена").c_str(),
      GTK_RESPONSE_CANCEL, chooser.accept_label.c_str(), GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* file_chooser = GTK_FILE_CHOOSER(dialog);
  // Keeps the choice to local files, which have a path to return.
  gtk_file_chooser_set_local_only(file_chooser, TRUE);
  gtk_file_chooser_set_select_multiple(file_chooser, chooser.multiple);
  if (chooser.action == GTK_FILE_CHOOSER_ACTION_SAVE) {
    gtk_file_chooser_set_do_overwrite_confirmation(file_chooser, TRUE);
    // GTK accepts a suggested name only for a chooser that saves, hence the place inside this
    // branch.
    if (!chooser.suggested_name.empty()) {
      gtk_file_chooser_set_current_name(file_chooser, chooser.suggested_name.c_str());
    }
  }
  if (!chooser.start_folder.empty()) {
    gtk_file_chooser_set_current_folder(file_chooser, chooser.start_folder.c_str());
  }
  for (const auto& filter : chooser.filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const auto& pattern : filter.patterns) gtk_file_filter_add_pattern(gtk_filter, pattern.c_str());
    // The chooser takes over the new filter's floating reference, so it is not released here.
    gtk_file_chooser_add_filter(file_chooser, gtk_filter);
  }
  // The Answer has to outlive this function, since the user responds much later. It lives on the
  // heap and is deleted by the notify function when the connection goes away.
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_response),
                        new Answer(std::move(answer)),
                        [](gpointer data, GClosure*) { delete static_cast<Answer*>(data); },
                        GConnectFlags(0));
  gtk_window_present(GTK_WINDOW(dialog));
}

// Shows the dialog on the main thread and waits for the user. On a thread that may run the main
// loop itself (no loop runs elsewhere), it spins the loop until the dialog closes.
Result<Paths> run(Chooser chooser) {
  // Checked before anything is built, since GTK cannot create a window without a display.
  if (!gdk_display_get_default()) {
    return fail(tr("Окно выбора файлов недоступно: нет дисплея"), FailureKind::Unavailable);
  }
  // The user takes as long as they need: no time limit, so an answer always comes.
  auto chosen = wait_on_main_loop<Paths>([chooser](Answer answer) { show(chooser, std::move(answer)); });
  // Read without a check, which holds only while the wait above has no time limit.
  return std::move(*chosen);
}

// Turns a cancelled dialog's empty list into nothing. Failures are returned by the callers before
// they get here, so the two stay distinct.
std::optional<std::string> first(Paths paths) {
  if (paths.empty()) return std::nullopt;
  return std::move(paths.front());
}

class GtkDialogs final : public Dialogs {
 public:
  Result<std::vector<std::string>> open_files(const OpenFilesOptions& options) override {
    // Returns the list as it is: here an empty list already stands for a cancel.
    return run(Chooser{GTK_FILE_CHOOSER_ACTION_OPEN, options.title, tr("Открыть"),
                       options.start_folder, "", true, options.filters});
  }

  Result<std::optional<std::string>> save_file(const SaveFileOptions& options) override {
    std::string folder = options.start_folder;
    // A folder given by the caller wins. With no Downloads folder either, the text stays empty and
    // show sets no start folder.
    if (folder.empty()) folder = downloads_folder().value_or("");
    auto chosen = run(Chooser{GTK_FILE_CHOOSER_ACTION_SAVE, options.title, tr("Сохранить"),
                              folder, options.suggested_name, false, options.filters});
    if (!chosen) return chosen.error();
    return first(std::move(*chosen));
  }

  Result<std::optional<std::string>> pick_folder(const PickFolderOptions& options) override {
    // The empty name and filter list are skipped by show.
    auto chosen = run(Chooser{GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, options.title,
                              tr("Выбрать"), options.start_folder, "", false, {}});
    if (!chosen) return chosen.error();
    return first(std::move(*chosen));
  }
};

}  // namespace

std::optional<std::string> downloads_folder() {
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  const char* home = g_get_home_dir();
  // Without a configured Downloads folder GLib may answer the home folder itself.
  if (!folder || (home && std::string(folder) == home)) return std::nullopt;
  // With an error code, is_directory returns false instead of throwing, so a configured folder
  // that was deleted or cannot be read counts as none.
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return std::nullopt;
  return std::string(folder);
}

std::unique_ptr<Dialogs> make_gtk_dialogs() { return std::make_unique<GtkDialogs>(); }

}  // namespace vt::webshell
