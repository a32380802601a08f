/*
 * Checks the hotkeys at two levels. The table-driven test runs register_hotkeys against a fake
 * service and compares the resulting table and the reported failure. The fixture then uses real
 * X11 shortcuts on a private server: keys are typed by xdotool from a helper thread while the
 * test's own thread runs the GLib main loop, and the callbacks count the presses that reach them.
 */
#include "desktop/commands/settings/hotkeys.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/fake_clock.h"
#include "desktop/core/log/log.h"
#include "platform/shell_exec.h"
#include "platform/shell_exec_xvfb_testing.h"
#include "webshell/shortcuts_fake.h"

#include <glib.h>
#include <gtk/gtk.h>

namespace vt::commands {
namespace {

// Reduces the table to its action names in registration order, so the cases need not know the
// identifiers.
std::vector<std::string> actions() {
  std::vector<std::string> names;
  for (const auto& entry : hotkey_entries()) names.push_back(entry.action);
  return names;
}

TEST(RegisterHotkeys, RegistersEachActionOnceAndReportsTheFirstFailure) {
  struct Case {
    const char* shot;
    const char* clip;
    // The actions expected in HOTKEY_TABLE afterwards; a failed combination leaves no entry, as
    // with "Ctrl+Nope" beside a valid clipboard one, which gives {"clip"}.
    std::vector<std::string> table;
    const char* failure;  // empty: success
  };
  const Case cases[] = {
      {"Ctrl+Shift+S", "", {"shot"}, ""},
      {"Ctrl+Shift+S", "Ctrl+Alt+V", {"shot", "clip"}, ""},
      {"Ctrl+Shift+S", "shift+ctrl+s", {"shot"},
       "Не удалось назначить сочетание shift+ctrl+s: это сочетание уже занято другим действием"},
      {" \t", "Ctrl+Alt+V", {"clip"}, ""},
      {"", "", {}, ""},
      {"Ctrl+Nope", "Ctrl+Alt+V", {"clip"}, "Не удалось назначить сочетание Ctrl+Nope: "},
      {"Ctrl+Nope", "Ctrl++", {}, "Не удалось назначить сочетание Ctrl+Nope: "},
      {" Ctrl+Shift+S", "", {}, "Не удалось назначить сочетание  Ctrl+Shift+S: "},  // taken as given
  };
  for (const auto& c : cases) {
    webshell::FakeShortcuts shortcuts;
    Status done = register_hotkeys(&shortcuts, c.shot, c.clip);
    EXPECT_EQ(actions(), c.table) << c.shot << " / " << c.clip;
    // Holds for the case with two blank combinations as well: old registrations are dropped even
    // when nothing new is asked for.
    EXPECT_EQ(shortcuts.calls.front(), "unregister_all");
    if (std::string(c.failure).empty()) {
      EXPECT_TRUE(done) << c.shot << " / " << c.clip << ": " << done.error().message;
    } else {
      ASSERT_FALSE(done) << c.shot << " / " << c.clip;
      // rfind from position 0 is a prefix test: the cases that end in ": " leave the parser's own
      // wording open.
      EXPECT_EQ(done.error().message.rfind(c.failure, 0), 0u) << done.error().message;
    }
  }
  // Another program holds the clipboard's combination: the screenshot's still works.
  webshell::FakeShortcuts shortcuts;
  // The fake keeps identifiers here, so the combination is parsed first to get its id.
  shortcuts.held_by_others.insert(webshell::parse_shortcut("Ctrl+Alt+V")->id);
  EXPECT_FALSE(register_hotkeys(&shortcuts, "Ctrl+Shift+S", "Ctrl+Alt+V"));
  EXPECT_EQ(actions(), (std::vector<std::string>{"shot"}));
  // The previous call left "shot" in the table, so the empty table below shows that a null service
  // clears it too.
  EXPECT_FALSE(register_hotkeys(nullptr, "Ctrl+Shift+S", ""));
  EXPECT_TRUE(hotkey_entries().empty());
}

// Real key grabs on a private X server, keys typed with xdotool: each combination starts its
// own action, and an action nobody has connected yet says so in the activity log.
class HotkeysOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::testing_support::PrivateXServer::get().running());
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    shortcuts = webshell::make_x11_shortcuts();
    services.quick.take_screenshot = [this] { ++shots; };
    services.quick.upload_clipboard = [this] { ++clips; };
    // The handler keeps references to `services` and `clock`, both members of the fixture, so the
    // test can change the callbacks later without installing it again.
    shortcuts->set_handler(global_shortcut_handler(services, clock));
    // Starts from an empty log, because the end of the test waits for the first entry to appear.
    core::clear_log();
  }
  void TearDown() override { (void)shortcuts->unregister_all(); }

  // Types `keys` and runs the main loop until `done` holds, or a bounded while.
  void type(const std::string& keys, const std::function<bool()>& done) {
    std::atomic<bool> typed{false};
    // Waiting for xdotool blocks, so it happens on a thread of its own and the main loop stays
    // free to deliver the key events.
    std::thread typist([&] {
      auto pid = platform::start_process({"xdotool", "key", "--clearmodifiers", keys});
      if (pid) (void)platform::wait_process(*pid);
      // Set before the wakeup: the loop below may be blocked in an iteration, and once woken it
      // must find the flag true or it would block again.
      typed = true;
      g_main_context_wakeup(nullptr);
    });
    while (!typed) g_main_context_iteration(nullptr, TRUE);
    typist.join();
    // The three seconds count from the end of typing, not from its start.
    const gint64 deadline = g_get_monotonic_time() + 3 * G_USEC_PER_SEC;
    // The timer does no work of its own; it ends a blocking iteration every 20 ms, so that `done`
    // and the deadline are tested even when no event comes.
    guint tick = g_timeout_add(20, [](gpointer) { return gboolean(G_SOURCE_CONTINUE); }, nullptr);
    while (!done() && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
  }

  FakeClock clock;
  PageServices services;
  // Declared after `clock` and `services`, hence destroyed before them, while the references held
  // by its handler are still valid.
  std::unique_ptr<webshell::GlobalShortcuts> shortcuts;
  int shots = 0, clips = 0;
};

TEST_F(HotkeysOnX, EachCombinationStartsItsAction) {
  ASSERT_TRUE(register_hotkeys(shortcuts.get(), "Ctrl+Alt+K", "Ctrl+Shift+U"));
  // A fresh server may drop the first synthetic keys while it settles its keyboard map.
  for (int attempt = 0; attempt < 10 && clips == 0; ++attempt) type("ctrl+shift+u", [&] { return clips > 0; });
  ASSERT_GT(clips, 0);
  // The warm-up may have taken several attempts, so counting starts again from zero for the exact
  // checks that follow.
  clips = 0;
  type("ctrl+alt+k", [&] { return shots == 1; });
  EXPECT_EQ(shots, 1);
  EXPECT_EQ(clips, 0);
  type("ctrl+shift+u", [&] { return clips == 1; });
  EXPECT_EQ(clips, 1);
  EXPECT_EQ(shots, 1);

  // Registering again replaces the old combinations.
  ASSERT_TRUE(register_hotkeys(shortcuts.get(), "Ctrl+Alt+J", ""));
  // The condition never holds, so this waits the full time and gives a stale grab the chance to
  // show; the count of clips checked below must still be 1.
  type("ctrl+shift+u", [] { return false; });
  type("ctrl+alt+j", [&] { return shots == 2; });
  EXPECT_EQ(shots, 2);
  EXPECT_EQ(clips, 1);

  // The combination stays registered; only its callback goes, so the next press has to end in an
  // error entry instead of a third shot.
  services.quick.take_screenshot = nullptr;
  type("ctrl+alt+j", [] { return !core::log_entries().empty(); });
  ASSERT_FALSE(core::log_entries().empty());
  EXPECT_EQ(core::log_entries().front().level, "error");
}

}  // namespace
}  // namespace vt::commands
