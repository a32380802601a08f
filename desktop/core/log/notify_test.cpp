/*
 * Checks the hourly limit per key, the one-time installation of the notifier, and the direct path
 * that ignores the notifications setting. Time comes from a fake clock that the tests advance by
 * hand, and a fake service records what was shown. The board is a member of the fixture, so each
 * test starts with no accepted keys and no notifier.
 */
#include "desktop/core/log/notify.h"

#include <gtest/gtest.h>

#include "base/fake_clock.h"
#include "platform/notifications_fake.h"

namespace vt::core {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;
using Notice = platform::FakeNotifications::Notice;

class NotifyOnce : public testing::Test {
 protected:
  // The setting is process-wide, so it is reset on both sides of a test; otherwise a test that
  // ends early with it off would silence the next one.
  void SetUp() override { NOTIFICATIONS_ON = true; }
  void TearDown() override { NOTIFICATIONS_ON = true; }

  FakeClock clock;
  NoticeBoard board{clock};
  platform::FakeNotifications service;
};

TEST_F(NotifyOnce, AKeyIsQuietForAnHour) {
  ASSERT_TRUE(board.install_notifier(notify_callback(service)));
  struct Step {
    milliseconds after_start;
    std::string key;
    bool shown;
  };
  // A refused attempt does not prolong the quiet time: the refusal at 59 minutes leaves the hour
  // counting from 0. The notice accepted at 60 minutes starts a new hour, so 119 minutes is
  // refused and 121 is shown.
  const Step steps[] = {
      {minutes(0), "offline", true},
      {minutes(0), "quota:files:90", true},  // another key is not held back
      {minutes(59), "offline", false},
      {seconds(3599) + milliseconds(999), "offline", false},
      {seconds(3600), "offline", true},  // an hour after the first acceptance
      {seconds(3600) + minutes(59), "offline", false},
      {minutes(121), "offline", true},
  };
  const SteadyTime start = clock.steady_now();
  std::size_t expected = 0;
  for (const auto& step : steps) {
    // after_start counts from the start of the test, so the clock moves by the difference alone:
    // from 59 minutes to 3599.999 s that is 59.999 s.
    clock.advance(std::chrono::duration_cast<milliseconds>(start + step.after_start - clock.steady_now()));
    board.notify_once(step.key, "title " + step.key, "body");
    expected += step.shown ? 1 : 0;
    ASSERT_EQ(service.shown().size(), expected) << step.key << " at " << step.after_start.count();
  }
  EXPECT_EQ(service.shown().front(), (Notice{"title offline", "body"}));
}

TEST_F(NotifyOnce, KeyIsRecordedWhileNotificationsAreOff) {
  ASSERT_TRUE(board.install_notifier(notify_callback(service)));
  NOTIFICATIONS_ON = false;
  board.notify_once("conflict:/a.txt", "Конфликт", "a.txt");
  EXPECT_TRUE(service.shown().empty());

  NOTIFICATIONS_ON = true;
  clock.advance(minutes(30));
  // Notifications are on again, but the key was recorded 30 minutes ago while they were off.
  board.notify_once("conflict:/a.txt", "Конфликт", "a.txt");
  EXPECT_TRUE(service.shown().empty());

  clock.advance(minutes(30));
  // A full hour has now passed since the key was recorded, so this is the only notice of the three
  // that is shown.
  board.notify_once("conflict:/a.txt", "Конфликт", "a.txt");
  EXPECT_EQ(service.shown(), (std::vector<Notice>{{"Конфликт", "a.txt"}}));
}

TEST_F(NotifyOnce, KeyIsRecordedBeforeANotifierIsInstalled) {
  board.notify_once("updated", "Обновлено", "0.37.0");
  ASSERT_TRUE(board.install_notifier(notify_callback(service)));
  // The clock has not moved since the first call, which found no notifier but still recorded the
  // key.
  board.notify_once("updated", "Обновлено", "0.37.0");
  EXPECT_TRUE(service.shown().empty());
  // The whole text is the key, so two ids behind the same prefix do not hold each other back.
  board.notify_once("held:101500", "Удаления задержаны", "");
  board.notify_once("held:101501", "Удаления задержаны", "");
  EXPECT_EQ(service.shown().size(), 2u);
}

TEST_F(NotifyOnce, ForgottenKeyNotifiesAgainAtOnce) {
  ASSERT_TRUE(board.install_notifier(notify_callback(service)));
  board.notify_once("offline", "Нет связи", "");
  board.forget("offline");
  // Forgetting a key that was not accepted does nothing.
  board.forget("never-seen");
  board.notify_once("offline", "Нет связи", "");
  EXPECT_EQ(service.shown().size(), 2u);
}

TEST_F(NotifyOnce, NotifierIsWrittenOnce) {
  std::vector<std::string> first, second;
  EXPECT_TRUE(board.install_notifier([&](const std::string& t, const std::string&) { first.push_back(t); }));
  EXPECT_FALSE(board.install_notifier([&](const std::string& t, const std::string&) { second.push_back(t); }));
  board.notify_once("k", "t", "b");
  EXPECT_EQ(first, std::vector<std::string>{"t"});
  EXPECT_TRUE(second.empty());
}

TEST_F(NotifyOnce, NotifierMayNotifyAgainWithoutDeadlock) {
  // The notifier runs outside the board's lock, so a notifier that itself notifies is safe.
  ASSERT_TRUE(board.install_notifier([&](const std::string& title, const std::string& body) {
    // The title check ends the recursion: the nested call arrives with the title "inner" and goes
    // straight to the post. It also needs a key of its own, because "outer" is already recorded by
    // then.
    if (title == "outer") board.notify_once("inner", "inner", body);
    service.post(title, body);
  }));
  board.notify_once("outer", "outer", "b");
  // The nested call finishes before the outer one reaches its own post, so "inner" comes first.
  EXPECT_EQ(service.shown(), (std::vector<Notice>{{"inner", "b"}, {"outer", "b"}}));
}

TEST(Notify, IgnoresTheSettingAndPassesTheFailureTextOn) {
  platform::FakeNotifications service;
  NOTIFICATIONS_ON = false;
  EXPECT_TRUE(notify(service, "Ссылка скопирована", "https://cdn/x"));
  NOTIFICATIONS_ON = true;
  EXPECT_EQ(service.shown(), (std::vector<Notice>{{"Ссылка скопирована", "https://cdn/x"}}));

  service.set_failure("The name org.freedesktop.Notifications was not provided by any .service files");
  auto shown = notify(service, "t", "b");
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error().message, "The name org.freedesktop.Notifications was not provided by any .service files");
}

}  // namespace
}  // namespace vt::core
