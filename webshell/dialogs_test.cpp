#include <gtk/gtk.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

#include "base/testing/temp_folder.h"
#include "platform/shell_exec_xvfb_testing.h"
#include "webshell/dialogs.h"
#include "webshell/dialogs_fake.h"

namespace vt::webshell {
namespace {

namespace fs = std::filesystem;

TEST(FakeDialogs, AnswersInTurnAndCancelsWhenNothingIsQueued) {
  FakeDialogs dialogs;
  dialogs.answer({"/a", "/b"});
  dialogs.answer({"/saved.png"});
  dialogs.answer_failure(fail("broken", FailureKind::Unavailable));
  OpenFilesOptions open;
  open.title = "Выбор";
  SaveFileOptions save;
  save.suggested_name = "x.png";
  EXPECT_EQ(*dialogs.open_files(open), (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(*dialogs.save_file(save), "/saved.png");
  EXPECT_EQ(dialogs.pick_folder({}).error().kind, FailureKind::Unavailable);
  EXPECT_EQ(*dialogs.pick_folder({}), std::nullopt);
  EXPECT_EQ(dialogs.saved.at(0).suggested_name, "x.png");
  EXPECT_EQ(dialogs.opened.at(0).title, "Выбор");
}

// A home of the test's own, with a Downloads folder named as a Russian desktop names it. GLib
// reads the home folder once, so it is made before anything asks for it.
const std::string& test_home() {
  static const struct Home {
    Home() {
      fs::create_directories(path + "/.config");
      fs::create_directories(path + "/Загрузки");
      std::ofstream(path + "/.config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Загрузки\"\n";
      ::setenv("HOME", path.c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", (path + "/.config").c_str(), 1);
    }
    vt::testing::TempFolder folder{"vt-dialogs"};
    std::string path = folder.path().string();
  } home;
  return home.path;
}

class GtkDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home = test_home();
    ASSERT_TRUE(platform::testing_support::PrivateXServer::get().running());
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    g_reload_user_special_dirs_cache();
  }

  static GtkFileChooser* open_chooser() {
    GList* windows = gtk_window_list_toplevels();
    GtkFileChooser* found = nullptr;
    for (GList* item = windows; item; item = item->next) {
      if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
        found = GTK_FILE_CHOOSER(item->data);
      }
    }
    g_list_free(windows);
    return found;
  }

  // Runs `ask` on a worker thread, as the program does, while this thread runs the main loop
  // and plays the user: once the dialog shows, `act` looks at it and prepares the answer (it is
  // called again until it says the dialog is ready), and then the dialog gets `response`.
  template <class Ask>
  auto ask_and_answer(Ask ask, const std::function<bool(GtkFileChooser*)>& act, gint response) {
    std::atomic<bool> finished{false};
    decltype(ask()) result = fail("not asked");
    // This thread owns the main context for the whole exchange, as a running main loop does.
    // Between two iterations it would not, and a worker that asked just then would take the
    // context, run the dialog on its own loop and wait for an answer that only this thread,
    // now blocked on the context, could give.
    if (!g_main_context_acquire(nullptr)) {
      ADD_FAILURE() << "another thread runs the main loop";
      return result;
    }
    std::thread worker([&] {
      result = ask();
      finished = true;
      g_main_context_wakeup(nullptr);
    });
    bool answered = false;
    // Only a guard against a dialog that never comes: on a loaded machine a chooser can take
    // many seconds to show and to load its folder.
    const gint64 deadline = g_get_monotonic_time() + 120 * G_USEC_PER_SEC;
    guint tick = g_timeout_add(20, [](gpointer) { return gboolean(G_SOURCE_CONTINUE); }, nullptr);
    while (!finished && g_get_monotonic_time() < deadline) {
      g_main_context_iteration(nullptr, TRUE);
      GtkFileChooser* chooser = answered ? nullptr : open_chooser();
      // The chooser loads its folder in the background and refuses answers until then.
      if (chooser && !current_folder(chooser).empty() && act(chooser)) {
        gtk_dialog_response(GTK_DIALOG(chooser), response);
        answered = true;
      }
    }
    g_source_remove(tick);
    EXPECT_TRUE(answered);
    if (!finished) {  // no dialog came: close whatever is open so the worker can end
      if (GtkFileChooser* chooser = open_chooser()) gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
      while (!finished) g_main_context_iteration(nullptr, TRUE);
    }
    worker.join();
    g_main_context_release(nullptr);
    return result;
  }

  static std::string current_folder(GtkFileChooser* chooser) {
    gchar* folder = gtk_file_chooser_get_current_folder(chooser);
    std::string text = folder ? folder : "";
    g_free(folder);
    return text;
  }

  std::string home;
  std::unique_ptr<Dialogs> dialogs = make_gtk_dialogs();
};

TEST_F(GtkDialogsTest, SaveStartsInDownloadsWithTheSuggestedName) {
  ASSERT_EQ(downloads_folder(), home + "/Загрузки");
  SaveFileOptions options;
  options.title = "Сохранить QR-код";
  options.suggested_name = "qr code.svg";
  std::string seen_folder, seen_name, seen_title;
  auto chosen = ask_and_answer(
      [&] { return dialogs->save_file(options); },
      [&](GtkFileChooser* chooser) {
        seen_folder = current_folder(chooser);
        gchar* name = gtk_file_chooser_get_current_name(chooser);
        seen_name = name ? name : "";
        g_free(name);
        seen_title = gtk_window_get_title(GTK_WINDOW(chooser));
        return true;
      },
      GTK_RESPONSE_ACCEPT);
  EXPECT_EQ(seen_folder, home + "/Загрузки");
  EXPECT_EQ(seen_name, "qr code.svg");
  EXPECT_EQ(seen_title, "Сохранить QR-код");
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, home + "/Загрузки/qr code.svg");

  options.suggested_name = "a.txt";
  auto cancelled = ask_and_answer([&] { return dialogs->save_file(options); },
                                  [](GtkFileChooser*) { return true; }, GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(*cancelled, std::nullopt);
}

TEST_F(GtkDialogsTest, PickFolderStartsWhereAskedAndGivesTheChosenFolder) {
  const std::string start = home + "/start";
  const std::string target = home + "/Новая папка; с \"кавычками\"";
  fs::create_directories(start);
  fs::create_directories(target);
  std::string seen_folder;
  PickFolderOptions options;
  options.start_folder = start;
  auto chosen = ask_and_answer([&] { return dialogs->pick_folder(options); },
                               [&](GtkFileChooser* chooser) {
                                 // The user goes from the start folder into the target.
                                 if (seen_folder.empty()) {
                                   seen_folder = current_folder(chooser);
                                   gtk_file_chooser_set_current_folder(chooser, target.c_str());
                                 }
                                 return current_folder(chooser) == target;
                               },
                               GTK_RESPONSE_ACCEPT);
  EXPECT_EQ(seen_folder, start);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, target);
}

TEST_F(GtkDialogsTest, OpenFilesAllowsSeveralAndGivesNothingWhenCancelled) {
  bool multiple = false;
  int filters = 0;
  OpenFilesOptions options;
  options.start_folder = home;
  options.filters = {{"Изображения", {"*.png", "*.jpg"}}};
  auto files = ask_and_answer(
      [&] { return dialogs->open_files(options); },
      [&](GtkFileChooser* chooser) {
        multiple = gtk_file_chooser_get_select_multiple(chooser);
        GSList* list = gtk_file_chooser_list_filters(chooser);
        filters = static_cast<int>(g_slist_length(list));
        g_slist_free(list);
        return true;
      },
      GTK_RESPONSE_CANCEL);
  EXPECT_TRUE(multiple);
  EXPECT_EQ(filters, 1);
  ASSERT_TRUE(files);
  EXPECT_TRUE(files->empty());
}

}  // namespace
}  // namespace vt::webshell
