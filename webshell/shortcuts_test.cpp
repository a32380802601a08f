#include <atomic>
#include <cstdlib>
#include <optional>
#include <gtest/gtest.h>
#include <thread>

#include "platform/shell_exec.h"
#include "platform/shell_exec_xvfb_testing.h"
#include "webshell/shortcuts.h"
#include "webshell/shortcuts_fake.h"

// Xlib's macros would rewrite names of ours and of the test framework: its headers come last.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>
#undef Status

namespace vt::webshell {
namespace {

TEST(ParseShortcut, EverySpellingOfACombinationIsOneShortcut) {
  struct Case {
    const char* text;
    uint32_t modifiers;
    uint32_t keysym;
    const char* accelerator;
  };
  const Case cases[] = {
      {"Ctrl+Shift+S", kModCtrl | kModShift, 's', "<Ctrl><Shift>s"},
      {"shift+CTRL+s", kModCtrl | kModShift, 's', "<Ctrl><Shift>s"},
      {"Control+Shift+S", kModCtrl | kModShift, 's', "<Ctrl><Shift>s"},
      {"Ctrl+Alt+S", kModCtrl | kModAlt, 's', "<Ctrl><Alt>s"},
      {"Alt+Shift+V", kModAlt | kModShift, 'v', "<Alt><Shift>v"},
      {"Ctrl+PrintScreen", kModCtrl, GDK_KEY_Print, "<Ctrl>Print"},
      {"Super+F12", kModSuper, GDK_KEY_F12, "<Super>F12"},
      {"Ctrl+1", kModCtrl, '1', "<Ctrl>1"},
      {"PrintScreen", 0, GDK_KEY_Print, "Print"},
  };
  for (const auto& c : cases) {
    auto shortcut = parse_shortcut(c.text);
    ASSERT_TRUE(shortcut) << c.text << ": " << shortcut.error().message;
    EXPECT_EQ(shortcut->modifiers, c.modifiers) << c.text;
    EXPECT_EQ(shortcut->keysym, c.keysym) << c.text;
    EXPECT_EQ(shortcut->accelerator, c.accelerator) << c.text;
    EXPECT_EQ(shortcut->id, c.modifiers << 16 | c.keysym) << c.text;
  }
  EXPECT_NE(parse_shortcut("Ctrl+Shift+S")->id, parse_shortcut("Ctrl+Alt+S")->id);
  EXPECT_NE(parse_shortcut("Ctrl+Shift+S")->id, parse_shortcut("Ctrl+Shift+X")->id);
}

TEST(ParseShortcut, RefusesWhatIsNoCombinationWithAText) {
  for (const char* text : {"", " Ctrl+S", "Ctrl+S ", "Ctrl++S", "Ctrl+", "Ctrl+Shift", "Ctrl+S+V",
                           "Hyper+S", "Ctrl+F25", "Ctrl+F0", "Ctrl+Ы", "Ctrl+Shift+Alt+SS"}) {
    auto shortcut = parse_shortcut(text);
    ASSERT_FALSE(shortcut) << text;
    EXPECT_EQ(shortcut.error().kind, FailureKind::Parse) << text;
    EXPECT_FALSE(shortcut.error().message.empty()) << text;
  }
}

TEST(FakeShortcuts, PlaysTheUserAndRefusesTakenCombinations) {
  FakeShortcuts shortcuts;
  std::vector<std::pair<std::string, ShortcutState>> seen;
  shortcuts.set_handler([&](const Shortcut& s, ShortcutState state) { seen.emplace_back(s.accelerator, state); });
  shortcuts.held_by_others.insert(parse_shortcut("Ctrl+Alt+V")->id);
  ASSERT_TRUE(shortcuts.register_shortcut(*parse_shortcut("Ctrl+Shift+S")));
  EXPECT_FALSE(shortcuts.register_shortcut(*parse_shortcut("ctrl+shift+s")));
  EXPECT_FALSE(shortcuts.register_shortcut(*parse_shortcut("Ctrl+Alt+V")));
  EXPECT_TRUE(shortcuts.press("Shift+Ctrl+S"));
  EXPECT_FALSE(shortcuts.press("Ctrl+Alt+V"));
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, ShortcutState>>{
                      {"<Ctrl><Shift>s", ShortcutState::Pressed},
                      {"<Ctrl><Shift>s", ShortcutState::Released}}));
}

class X11ShortcutsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::testing_support::PrivateXServer::get().running());
    // The private X server is the session, whatever desktop the test is started from.
    ::setenv("XDG_SESSION_TYPE", "x11", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    shortcuts = make_x11_shortcuts();
    shortcuts->set_handler([this](const Shortcut& s, ShortcutState state) {
      events.emplace_back(s.id, state);
    });
  }

  // Types `keys` with xdotool while the main loop runs, then waits (boundedly) until the handler
  // has seen `events_expected` events in all. The server may deliver the keys after xdotool has
  // ended, so a test that expects nothing types a registered marker after the keys in question.
  void type(const std::string& keys, size_t events_expected, int seconds = 5) {
    std::atomic<bool> typed{false};
    std::thread typist([&] {
      std::vector<std::string> argv = {"xdotool", "key", "--clearmodifiers"};
      for (size_t start = 0, end; start < keys.size(); start = end + 1) {
        end = keys.find(' ', start);
        if (end == std::string::npos) end = keys.size();
        argv.push_back(keys.substr(start, end - start));
      }
      auto pid = platform::start_process(argv);
      if (pid) (void)platform::wait_process(*pid);
      typed = true;
      g_main_context_wakeup(nullptr);
    });
    while (!typed) g_main_context_iteration(nullptr, TRUE);
    typist.join();
    const gint64 deadline = g_get_monotonic_time() + seconds * G_USEC_PER_SEC;
    guint tick = g_timeout_add(20, [](gpointer) { return gboolean(G_SOURCE_CONTINUE); }, nullptr);
    while (events.size() < events_expected && g_get_monotonic_time() < deadline) {
      g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(tick);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  std::unique_ptr<GlobalShortcuts> shortcuts;
  std::vector<std::pair<uint32_t, ShortcutState>> events;
};

TEST_F(X11ShortcutsTest, APressReachesTheHandlerOnceWithItsRelease) {
  Shortcut shot = *parse_shortcut("Ctrl+Alt+K");
  Shortcut clip = *parse_shortcut("Ctrl+Shift+U");
  ASSERT_TRUE(shortcuts->register_shortcut(shot));
  ASSERT_TRUE(shortcuts->register_shortcut(clip));
  using Events = std::vector<std::pair<uint32_t, ShortcutState>>;
  // A fresh server on a busy machine may drop the very first synthetic keys while it settles
  // its keyboard map; the first key press that does arrive shows it is ready.
  for (int attempt = 0; attempt < 10 && events.empty(); ++attempt) type("ctrl+shift+u", 2, 1);
  ASSERT_FALSE(events.empty());
  events.clear();

  type("ctrl+alt+k", 2);
  EXPECT_EQ(events, (Events{{shot.id, ShortcutState::Pressed}, {shot.id, ShortcutState::Released}}));
  events.clear();
  type("ctrl+k ctrl+shift+k ctrl+shift+u", 2);  // only the last one is registered
  EXPECT_EQ(events, (Events{{clip.id, ShortcutState::Pressed}, {clip.id, ShortcutState::Released}}));

  events.clear();
  ASSERT_TRUE(shortcuts->unregister_all());
  ASSERT_TRUE(shortcuts->register_shortcut(clip));
  type("ctrl+alt+k ctrl+shift+u", 2);
  EXPECT_EQ(events, (Events{{clip.id, ShortcutState::Pressed}, {clip.id, ShortcutState::Released}}));
}

TEST_F(X11ShortcutsTest, CombinationsTakenHereOrByAnotherProgramAreRefused) {
  ASSERT_TRUE(shortcuts->register_shortcut(*parse_shortcut("Ctrl+Shift+S")));
  Status twice = shortcuts->register_shortcut(*parse_shortcut("shift+ctrl+s"));
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message, "это сочетание уже занято другим действием");

  // Another X client grabs Ctrl+Alt+J first.
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  XGrabKey(other, XKeysymToKeycode(other, 'j'), ControlMask | Mod1Mask, DefaultRootWindow(other),
           False, GrabModeAsync, GrabModeAsync);
  XSync(other, False);
  Status held = shortcuts->register_shortcut(*parse_shortcut("Ctrl+Alt+J"));
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().kind, FailureKind::Refused);
  EXPECT_FALSE(held.error().message.empty());
  XCloseDisplay(other);
  // Once the other program lets go, the combination can be had.
  EXPECT_TRUE(shortcuts->register_shortcut(*parse_shortcut("Ctrl+Alt+J")));
}

// Environment variables as a session sets them, put back as they were after the test.
class SessionEnvironment {
 public:
  explicit SessionEnvironment(std::vector<std::string> names) {
    for (auto& name : names) {
      const char* value = std::getenv(name.c_str());
      saved_.emplace_back(std::move(name), value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  ~SessionEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  static void put(const char* name, const char* value) {
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// GDK runs on the test's X server in every case, as it does under XWayland: only the session's
// own mark tells that keys typed into other programs' windows never reach an X grab.
TEST_F(X11ShortcutsTest, ASessionMarkedWaylandRefusesEveryRegistrationWithItsText) {
  SessionEnvironment environment({"XDG_SESSION_TYPE", "WAYLAND_DISPLAY"});
  struct Case {
    const char* session_type;
    const char* wayland_display;
    bool refused;
  };
  const Case cases[] = {
      {"wayland", nullptr, true},
      {"wayland", "wayland-0", true},
      {"x11", nullptr, false},
      {"x11", "wayland-0", false},
      {nullptr, nullptr, false},
      {nullptr, "wayland-0", false},  // GDK is on its X11 backend here, not Wayland's
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("XDG_SESSION_TYPE=") + (c.session_type ? c.session_type : "(unset)") +
                 " WAYLAND_DISPLAY=" + (c.wayland_display ? c.wayland_display : "(unset)"));
    SessionEnvironment::put("XDG_SESSION_TYPE", c.session_type);
    SessionEnvironment::put("WAYLAND_DISPLAY", c.wayland_display);
    Status registered = shortcuts->register_shortcut(*parse_shortcut("Ctrl+Alt+W"));
    if (c.refused) {
      ASSERT_FALSE(registered);
      EXPECT_EQ(registered.error().kind, FailureKind::Unavailable);
      EXPECT_EQ(registered.error().message, "Глобальные сочетания клавиш недоступны в сеансе Wayland");
    } else {
      EXPECT_TRUE(registered) << registered.error().message;
    }
    ASSERT_TRUE(shortcuts->unregister_all());
  }
}

}  // namespace
}  // namespace vt::webshell
