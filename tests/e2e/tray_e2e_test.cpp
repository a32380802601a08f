// The tray popup of the running client on tint2's tray: opened by a right click next to the
// icon and inside the screen, hidden by Escape, and its pause, about and quit entries worked
// with the keyboard as a person would. Screenshots in its output folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tests/e2e/desktop_harness.h"

namespace vt::e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTitle = "Varnotek CDN";

class TrayE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("VT_E2E_DISPLAY");
    ASSERT_TRUE(display && *display) << "the whole-program tests need an X display (run them under xvfb-run)";
    ::setenv("DISPLAY", display, 1);
  }

  // A right click on the docked icon, and the popup shown for it.
  bool open_popup() {
    // A click within 300 ms after the popup hid is the one that hid it, and is ignored.
    std::this_thread::sleep_for(400ms);
    auto icon = desktop.tray_icon();
    if (!icon) return false;
    click = {icon->x + icon->width / 2, icon->y + icon->height / 2};
    desktop.run({"xdotool", "mousemove", std::to_string(click.first), std::to_string(click.second), "click", "3"});
    return Desktop::wait_until([&] { return desktop.window_viewable(kTitle); }) && desktop.focus(kTitle);
  }

  // Clicks the menu entry whose middle is `from_bottom` pixels above the popup's lower edge (the
  // entries are 34 pixels high; the footer's two are the last).
  void click_entry(int from_bottom) {
    auto popup = desktop.viewable_geometry(kTitle);
    ASSERT_TRUE(popup);
    desktop.run({"xdotool", "mousemove", std::to_string(popup->x + 120),
                 std::to_string(popup->y + popup->height - from_bottom), "click", "1"});
  }

  NotificationService notifications;
  Desktop desktop;
  std::pair<int, int> click;
};

TEST_F(TrayE2e, ThePopupOpensNextToTheIconAndPausesShowsAboutAndQuits) {
  const std::filesystem::path output = VT_E2E_OUTPUT_DIR;
  ASSERT_TRUE(desktop.start_tray_host());
  desktop.write_settings("{\"server\": \"http://127.0.0.1:9\", \"language\": \"ru\", \"sync_folder\": \"" +
                         desktop.sync_folder().string() + "\"}");
  auto client = desktop.start({"--autostart"}, {"WEBKIT_DISABLE_COMPOSITING_MODE=1"});
  ASSERT_TRUE(Desktop::wait_until([&] { return desktop.tray_icons() == 1; })) << desktop.stderr_of(client);

  ASSERT_TRUE(open_popup()) << desktop.stderr_of(client);
  auto popup = desktop.viewable_geometry(kTitle);
  auto screen = desktop.screen();
  ASSERT_TRUE(popup && screen);
  EXPECT_EQ(popup->width, 280);
  EXPECT_GT(popup->height, 200);
  EXPECT_LE(popup->height, 480);
  // Inside the screen, its bottom at the click's row (above the panel's icon), one side at it.
  EXPECT_GE(popup->x, 0);
  EXPECT_GE(popup->y, 0);
  EXPECT_LE(popup->x + popup->width, screen->width);
  EXPECT_LE(popup->y + popup->height, screen->height);
  EXPECT_EQ(popup->y + popup->height, click.second);
  EXPECT_TRUE(popup->x == click.first || popup->x + popup->width == click.first)
      << popup->x << " " << click.first;
  EXPECT_TRUE(Desktop::wait_until([&] {
    return desktop.count_pixels(kTitle, [](int r, int g, int b) { return r > 200 && g > 200 && b > 200; }) > 200;
  })) << "the menu's texts are drawn";
  EXPECT_TRUE(desktop.save_screenshot(kTitle, output / "tray-popup.png"));

  ASSERT_TRUE(desktop.press({"Escape"}));
  ASSERT_TRUE(Desktop::wait_until([&] { return !desktop.window_viewable(kTitle); })) << "Escape hides it";

  // "Приостановить синхронизацию", the fourth entry of the menu.
  ASSERT_TRUE(open_popup());
  click_entry(162);
  ASSERT_TRUE(Desktop::wait_until([&] { return desktop.read_settings().find("\"paused\": true") != std::string::npos; }))
      << desktop.read_settings();
  EXPECT_TRUE(Desktop::wait_until([&] { return !desktop.window_viewable(kTitle); })) << "an action hides it";

  // "О приложении", the last but one: the main window comes up.
  ASSERT_TRUE(open_popup());
  click_entry(51);
  ASSERT_TRUE(Desktop::wait_until([&] {
    auto shown = desktop.viewable_geometry(kTitle);
    return shown && shown->width > 600;
  }));
  std::this_thread::sleep_for(1s);  // the about page's own reading, for the screenshot only
  EXPECT_TRUE(desktop.save_screenshot(kTitle, output / "about-from-tray.png"));
  ASSERT_TRUE(desktop.request_close(kTitle));
  ASSERT_TRUE(Desktop::wait_until([&] { return !desktop.window_viewable(kTitle); }));

  // "Выход", the last: the client ends with 0.
  ASSERT_TRUE(open_popup());
  click_entry(17);
  auto code = desktop.wait_exit(client, 30s);
  ASSERT_TRUE(code.has_value()) << "the client did not end";
  EXPECT_EQ(*code, 0) << desktop.stderr_of(client);
}

// A StatusNotifier host instead of the XEmbed tray: the host's ContextMenu(x, y) opens the
// popup next to that point; with no notification area at all, closing "main" minimises it.
TEST_F(TrayE2e, OnAStatusNotifierHostContextMenuOpensThePopupAtItsPoint) {
  desktop.write_settings("{\"server\": \"http://127.0.0.1:9\", \"language\": \"ru\", \"sync_folder\": \"" +
                         desktop.sync_folder().string() + "\"}");
  auto client = desktop.start({}, {"WEBKIT_DISABLE_COMPOSITING_MODE=1"});
  ASSERT_TRUE(Desktop::wait_until([&] { return desktop.window_viewable(kTitle); })) << desktop.stderr_of(client);

  // Nothing could bring a hidden window back: the close asks for a minimised window instead,
  // which, with no window manager here to carry it out, leaves it on the screen.
  ASSERT_TRUE(desktop.request_close(kTitle));
  EXPECT_FALSE(Desktop::wait_until([&] { return !desktop.window_viewable(kTitle); }, 2s)) << "hidden";
  EXPECT_FALSE(desktop.wait_exit(client, 500ms).has_value());

  auto watcher = desktop.start_helper({"status-notifier-watcher"});
  auto host = desktop.start_helper({"gtk-sni-tray-standalone", "--bottom", "--size", "40"});
  const std::string item = "org.kde.StatusNotifierItem-" + std::to_string(client.pid) + "-1";
  std::string items;
  ASSERT_TRUE(Desktop::wait_until([&] {
    desktop.run({"gdbus", "call", "--session", "--dest", "org.kde.StatusNotifierWatcher", "--object-path",
                 "/StatusNotifierWatcher", "--method", "org.freedesktop.DBus.Properties.Get",
                 "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"},
                &items);
    return items.find(item) != std::string::npos;
  })) << items << desktop.stderr_of(client);

  const auto screen = desktop.screen();
  ASSERT_TRUE(screen);
  const int x = screen->width - 30, y = screen->height - 20;
  ASSERT_EQ(desktop.run({"gdbus", "call", "--session", "--dest", item, "--object-path", "/StatusNotifierItem",
                         "--method", "org.kde.StatusNotifierItem.ContextMenu", std::to_string(x), std::to_string(y)}),
            0);
  std::optional<ScreenRect> popup;
  ASSERT_TRUE(Desktop::wait_until([&] {
    for (const ScreenRect& shown : desktop.viewable_geometries(kTitle)) {
      if (shown.width == 280) popup = shown;
    }
    return popup.has_value();
  })) << desktop.stderr_of(client);
  EXPECT_EQ(popup->x + popup->width, x) << "to the left of a point at the right edge";
  EXPECT_EQ(popup->y + popup->height, y) << "above the point";
  desktop.stop(client);
  desktop.stop(host);
  desktop.stop(watcher);
}

}  // namespace
}  // namespace vt::e2e
