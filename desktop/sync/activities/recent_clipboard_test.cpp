// The copy after an upload through the real clipboard of a private X server, read back by
// another program as the user's paste would.
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "desktop/core/lib/launch/launch_state.h"
#include "desktop/core/log/notify.h"
#include "desktop/sync/activities/activities.h"
#include "platform/shell_exec_xvfb_testing.h"
#include "webshell/clipboard.h"

namespace vt::sync {
namespace {

// Runs `work` on a thread of its own while this thread runs the GTK main loop, as the program
// does: the engine copies from its own thread.
template <class Work>
void while_main_loop_runs(Work work) {
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    work();
    finished = true;
    g_main_context_wakeup(nullptr);
  });
  while (!finished) g_main_context_iteration(nullptr, TRUE);
  worker.join();
}

std::string paste() {
  gchar* out = nullptr;
  const gchar* argv[] = {"xclip", "-selection", "clipboard", "-o", nullptr};
  std::string text;
  if (g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, nullptr,
                   nullptr, nullptr) && out)
    text = out;
  g_free(out);
  return text;
}

TEST(CopyAfterUpload, TheNewFilesLinkIsOnTheClipboard) {
  ASSERT_TRUE(platform::testing_support::PrivateXServer::get().running());
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  auto clipboard = webshell::make_gtk_clipboard();
  ASSERT_TRUE(core::install_copier([&](const std::string& text) { return bool(clipboard->write_text(text)); }));
  std::vector<std::string> notices;
  std::mutex mutex;
  core::notice_board().install_notifier([&](const std::string& title, const std::string& body) {
    std::lock_guard lock(mutex);
    notices.push_back(title + " " + body);
  });
  core::COPY_AFTER_UPLOAD = true;

  const Target uploaded{"site", "img", "2024/Ёж 1.png"};
  while_main_loop_runs([&] { push_recent("/S", "/S/site/img/2024/Ёж 1.png", uploaded, 10, false); });
  std::string pasted;
  while_main_loop_runs([&] { pasted = paste(); });
  EXPECT_EQ(pasted, cdn_url_of(uploaded));
  EXPECT_EQ(notices, std::vector<std::string>{"Ссылка скопирована " + cdn_url_of(uploaded)});

  // A replaced file keeps the link the user already has: the clipboard is left alone.
  while_main_loop_runs([&] { push_recent("/S", "/S/site/other.png", {"site", "", "other.png"}, 1, true); });
  while_main_loop_runs([&] { pasted = paste(); });
  EXPECT_EQ(pasted, cdn_url_of(uploaded));
}

}  // namespace
}  // namespace vt::sync
