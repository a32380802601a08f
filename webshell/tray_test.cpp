#include <signal.h>

#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

#include "base/testing/temp_folder.h"
#include "platform/shell_exec.h"
#include "platform/shell_exec_xvfb_testing.h"
#include "webshell/tray.h"
#include "webshell/tray_fake.h"

// Xlib's macros would rewrite names of ours and of the test framework: its headers come last.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status

namespace vt::webshell {
namespace {

TrayImage square(uint8_t red) {
  TrayImage image{24, 24, {}};
  for (int i = 0; i < 24 * 24; ++i) image.rgba.insert(image.rgba.end(), {red, 0, 0, 255});
  return image;
}

TEST(FakeTray, PlaysClicksAndAMissingNotificationArea) {
  FakeTray tray;
  std::vector<TrayButtonState> states;
  ASSERT_TRUE(tray.create_icon("main", {square(255), "Varnotek CDN"},
                               [&](const std::string&, const TrayEvent& e) { states.push_back(e.state); }));
  EXPECT_FALSE(tray.create_icon("main", {}, nullptr));
  ASSERT_TRUE(tray.set_tooltip("main", "Синхронизация"));
  EXPECT_EQ(tray.icon("main")->options.tooltip, "Синхронизация");
  EXPECT_TRUE(tray.click("main", TrayButton::Right, 10, 20));
  EXPECT_EQ(states, (std::vector<TrayButtonState>{TrayButtonState::Down, TrayButtonState::Up}));
  EXPECT_EQ(tray.set_image("other", square(1)).error().kind, FailureKind::NotFound);

  FakeTray without_host;
  without_host.host_running = false;
  EXPECT_FALSE(without_host.notification_area_running());
  ASSERT_TRUE(without_host.create_icon("main", {}, nullptr));
  EXPECT_EQ(without_host.icon_area("main").error().kind, FailureKind::Unavailable);
}

class GtkTrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::testing_support::PrivateXServer::get().running());
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    ASSERT_FALSE(folder.path().empty());
  }
  void TearDown() override {
    tray.reset();
    stop_tray_host();
  }

  static bool selection_owned() {
    Display* display = gdk_x11_get_default_xdisplay();
    return XGetSelectionOwner(display, XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False)) != 0;
  }

  // Spins the main loop until `done` holds or a few seconds pass.
  template <class Condition>
  bool loop_until(Condition done, int seconds = 10) {
    const gint64 deadline = g_get_monotonic_time() + seconds * G_USEC_PER_SEC;
    guint tick = g_timeout_add(20, [](gpointer) { return gboolean(G_SOURCE_CONTINUE); }, nullptr);
    while (!done() && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return done();
  }

  // tint2 with nothing but its system tray, configured in the test's own folder.
  void start_tray_host() {
    const std::string config = (folder.path() / "tint2rc").string();
    std::ofstream(config) << "panel_items = S\n"
                             "panel_size = 100% 40\n"
                             "panel_position = bottom center horizontal\n"
                             "systray_icon_size = 24\n";
    ::setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);
    // tint2 waits for a window manager to announce its desktops; a session without one gets
    // the announcement from the test.
    Display* display = gdk_x11_get_default_xdisplay();
    long one = 1, zero = 0;
    XChangeProperty(display, DefaultRootWindow(display),
                    XInternAtom(display, "_NET_NUMBER_OF_DESKTOPS", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&one), 1);
    XChangeProperty(display, DefaultRootWindow(display),
                    XInternAtom(display, "_NET_CURRENT_DESKTOP", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&zero), 1);
    XSync(display, False);
    auto pid = platform::start_process({"tint2", "-c", config});
    ASSERT_TRUE(pid);
    host = *pid;
    // The host needs a moment to take the tray selection before an icon can dock.
    ASSERT_TRUE(loop_until(selection_owned));
  }
  void stop_tray_host() {
    if (host <= 0) return;
    ::kill(host, SIGTERM);
    (void)platform::wait_process(host);
    host = -1;
    loop_until([] { return !selection_owned(); }, 5);
  }

  // xdotool clicks `button` at (x, y) while the main loop runs.
  void click(int x, int y, int button) {
    std::atomic<bool> clicked{false};
    std::thread mouse([&] {
      auto pid = platform::start_process({"xdotool", "mousemove", std::to_string(x),
                                          std::to_string(y), "click", std::to_string(button)});
      if (pid) (void)platform::wait_process(*pid);
      clicked = true;
      g_main_context_wakeup(nullptr);
    });
    while (!clicked) g_main_context_iteration(nullptr, TRUE);
    mouse.join();
  }

  vt::testing::TempFolder folder{"vt-tray"};
  pid_t host = -1;
  std::unique_ptr<Tray> tray = make_gtk_tray();
  std::vector<TrayEvent> events;
};

// A login start: the program is up before the panel. The icon waits and docks when the panel
// takes the tray, then answers clicks like any other.
TEST_F(GtkTrayTest, AnIconMadeBeforeTheNotificationAreaDocksWhenItStarts) {
  ASSERT_FALSE(selection_owned());
  ASSERT_TRUE(tray->create_icon("main", {square(200), "Varnotek CDN"},
                                [this](const std::string&, const TrayEvent& event) { events.push_back(event); }));
  EXPECT_FALSE(tray->notification_area_running());
  EXPECT_TRUE(tray->set_tooltip("main", "Varnotek CDN: вход не выполнен"));
  // The panel comes up a few seconds later, as it does at login.
  loop_until([] { return false; }, 5);
  EXPECT_EQ(tray->icon_area("main").error().kind, FailureKind::Unavailable);

  start_tray_host();
  EXPECT_TRUE(tray->notification_area_running());
  Result<TrayArea> area = fail("not yet");
  ASSERT_TRUE(loop_until([&] {
    area = tray->icon_area("main");
    return area && area->width > 0;
  })) << area.error().message;

  click(area->x + area->width / 2, area->y + area->height / 2, 1);
  ASSERT_TRUE(loop_until([&] { return events.size() >= 2; }));
  EXPECT_EQ(events[0].button, TrayButton::Left);
  EXPECT_EQ(events[1].state, TrayButtonState::Up);
}

TEST_F(GtkTrayTest, ClicksReachTheHandlerWithButtonAndPosition) {
  start_tray_host();
  ASSERT_TRUE(tray->create_icon("main", {square(200), "Varnotek CDN"},
                                [this](const std::string& id, const TrayEvent& event) {
                                  EXPECT_EQ(id, "main");
                                  events.push_back(event);
                                }));
  EXPECT_FALSE(tray->create_icon("main", {}, nullptr));
  Result<TrayArea> area = fail("not yet");
  ASSERT_TRUE(loop_until([&] {
    area = tray->icon_area("main");
    return area && area->width > 0;
  })) << area.error().message;
  const int x = area->x + area->width / 2;
  const int y = area->y + area->height / 2;

  struct Case {
    int xdotool_button;
    TrayButton button;
  };
  for (const Case& c : {Case{3, TrayButton::Right}, Case{1, TrayButton::Left}}) {
    events.clear();
    click(x, y, c.xdotool_button);
    ASSERT_TRUE(loop_until([&] { return events.size() >= 2; })) << c.xdotool_button;
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].state, TrayButtonState::Down);
    EXPECT_EQ(events[1].state, TrayButtonState::Up);
    for (const auto& event : events) {
      EXPECT_EQ(event.button, c.button);
      EXPECT_EQ(event.x, x);
      EXPECT_EQ(event.y, y);
    }
  }

  // The refresh thread changes the tooltip and the image from outside the main thread.
  std::thread refresher([&] {
    EXPECT_TRUE(tray->set_tooltip("main", "Varnotek CDN: синхронизация"));
    EXPECT_TRUE(tray->set_image("main", square(10)));
  });
  refresher.join();
  loop_until([] { return false; }, 0);
  ASSERT_TRUE(tray->remove_icon("main"));
  EXPECT_EQ(tray->icon_area("main").error().kind, FailureKind::NotFound);
}

}  // namespace
}  // namespace vt::webshell
