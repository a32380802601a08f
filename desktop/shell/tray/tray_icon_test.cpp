/*
 * Checks the notification-area icon against a fake tray: its picture and tooltip, creation while
 * no panel is running, and which clicks show the main window. The fixture's application uses the
 * fake clock, so the 300 ms pause after the popup hides is tested to the millisecond without
 * waiting.
 */
#include "desktop/shell/tray/tray_icon.h"

#include <gtest/gtest.h>

#include "base/fake_clock.h"
#include "desktop/core/lib/launch/launch_state.h"
#include "desktop/core/log/log.h"
#include "pages/ui_pages.h"
#include "platform/credentials_fake.h"
#include "platform/known_folders_fake.h"
#include "webshell/tray_fake.h"

namespace vt::shell {
namespace {

using namespace std::chrono_literals;

class TrayIcon : public ::testing::Test {
 protected:
  // The key store refers to the credentials and the clock, and the application to the folders and
  // the keys, so the members below must stay declared in this order.
  TrayIcon() : keys(credentials, clock), app(folders, keys) {
    app.clock = &clock;
    app.show_main = [this] { ++shown; };
  }
  FakeClock clock;
  platform::FakeKnownFolders folders;
  platform::FakeCredentials credentials;
  core::KeyStore keys;
  core::App app;
  webshell::FakeTray tray;
  int shown = 0;
};

TEST_F(TrayIcon, MainIconWithTheProgramsImageAndTooltip) {
  auto image = default_window_icon(webshell::pages::ui_pages());
  ASSERT_TRUE(image.has_value());
  EXPECT_GT(image->width, 0);
  // Four bytes for each pixel: red, green, blue and alpha.
  EXPECT_EQ(image->rgba.size(), static_cast<std::size_t>(image->width * image->height * 4));
  ASSERT_TRUE(create_tray_icon(app, tray, image));
  auto icon = tray.icon("main");
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->options.tooltip, "Varnotek CDN");
  EXPECT_EQ(icon->options.image->rgba, image->rgba);
}

TEST_F(TrayIcon, NoNotificationAreaYetIsLoggedOnceAndTheIconWaitsForIt) {
  // The log is shared by the process, and the exact count below needs it empty.
  core::clear_log();
  tray.host_running = false;
  EXPECT_TRUE(create_tray_icon(app, tray, std::nullopt));
  ASSERT_EQ(core::log_entries().size(), 1u);
  EXPECT_EQ(core::log_entries()[0].level, "warn");
  ASSERT_TRUE(tray.icon("main").has_value());
  // The panel starts: the same icon answers clicks, and nothing more is logged.
  tray.host_running = true;
  EXPECT_TRUE(tray.click("main", webshell::TrayButton::Left, 10, 10));
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(core::log_entries().size(), 1u);
  ASSERT_TRUE(tray.remove_icon("main"));

  tray.host_running = true;
  // The area is running here, so only the failed creation can make the call fail. Unlike a missing
  // panel, it is returned.
  tray.fail_create = fail("broken", FailureKind::Other);
  EXPECT_FALSE(create_tray_icon(app, tray, std::nullopt));
}

TEST_F(TrayIcon, LeftClickShowsMainExceptRightAfterThePopupHid) {
  ASSERT_TRUE(create_tray_icon(app, tray, std::nullopt));
  tray.click("main", webshell::TrayButton::Left, 10, 10);
  EXPECT_EQ(shown, 1);
  tray.click("main", webshell::TrayButton::Right, 10, 10);
  EXPECT_EQ(shown, 1);

  core::set_tray_hidden_at(clock.steady_now());
  // Both sides of the limit: 299 ms after the hide the click is dropped, and one millisecond later
  // it counts.
  clock.advance(299ms);
  tray.click("main", webshell::TrayButton::Left, 10, 10);
  EXPECT_EQ(shown, 1);
  clock.advance(1ms);
  tray.click("main", webshell::TrayButton::Left, 10, 10);
  EXPECT_EQ(shown, 2);
}

}  // namespace
}  // namespace vt::shell
