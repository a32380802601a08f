// libnotify against a notification service of our own on a private session bus (run inside
// tests/tools/with-session-bus, where nothing else owns the notifications name).
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/notification_server_testing.h"
#include "platform/notifications.h"

namespace vt::platform {
namespace {

using namespace std::chrono_literals;

using testing::NotificationServer;

// The 10 s limit is longer than the 5 s the test allows, so the failure has to come from the bus
// and not from the caller's own wait running out. The service name in the text shows the same,
// because the time-out text does not contain it.
TEST(LibnotifyNotifications, MissingServiceGivesItsFailureTextQuickly) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run me through tests/tools/with-session-bus";
  auto notifications = make_libnotify_notifications(10s);
  const auto started = std::chrono::steady_clock::now();
  auto shown = notifications->show("Тест", "Тело");
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error().kind, FailureKind::Unavailable);
  EXPECT_NE(shown.error().message.find("org.freedesktop.Notifications"), std::string::npos)
      << shown.error().message;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  notifications->post("after", "a failure");  // dropped quietly
}

TEST(LibnotifyNotifications, ShowsTitleAndBodyUnderTheProductName) {
  NotificationServer server(/*hold=*/false);
  ASSERT_TRUE(server.owns_name());
  auto notifications = make_libnotify_notifications(10s);
  // The Cyrillic title, the space in the body, the markup characters and the empty body must all
  // arrive unchanged.
  ASSERT_TRUE(notifications->show("Ссылка скопирована", "https://cdn.example/a b.png"));
  ASSERT_TRUE(notifications->show("<b>x</b> & y", ""));
  // Each show returned success only after the worker had its result, so the records are read here
  // without waiting.
  const auto received = server.received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].app_name, "Varnotek CDN");
  EXPECT_EQ(received[0].summary, "Ссылка скопирована");
  EXPECT_EQ(received[0].body, "https://cdn.example/a b.png");
  EXPECT_EQ(received[1].summary, "<b>x</b> & y");
}

// The wait ends after 300 ms while the worker is still inside its call. The post that follows only
// queues its job, so it returns at once as well.
TEST(LibnotifyNotifications, HangingServiceDoesNotHoldTheCaller) {
  NotificationServer server(/*hold=*/true);
  ASSERT_TRUE(server.owns_name());
  auto notifications = make_libnotify_notifications(300ms);
  const auto started = std::chrono::steady_clock::now();
  auto shown = notifications->show("t", "b");
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error().message, "The notification service did not answer");
  notifications->post("queued", "behind the hanging one");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  // The release has to come before the reset: the destructor joins the worker, which would
  // otherwise stay in the held call until the bus gives up.
  server.release();
  notifications.reset();  // joins the worker once the service answers
}

}  // namespace
}  // namespace vt::platform
