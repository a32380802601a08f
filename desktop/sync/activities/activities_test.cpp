/*
 * Exercises the process-wide activity list and recent uploads through their public functions.
 * Activity ids cannot be reset, so they are compared with the first id taken here. The upload
 * tests share a fixture whose copier and notifier write into static, mutex-guarded vectors, which
 * each test reads back as copies; its setup empties them and the recent list, since both outlive a
 * single test. A fake clock supplies the upload times.
 */
#include "desktop/sync/activities/activities.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "base/fake_clock.h"
#include "desktop/core/i18n/i18n.h"
#include "desktop/core/lib/launch/launch_state.h"
#include "desktop/core/log/notify.h"

namespace vt::sync {
namespace {

TEST(Activities, IdsAreUniqueAndGrowAcrossThreadsAndEndRemovesOnlyItsOwn) {
  const std::uint64_t first = activity_begin("check", "a", 0);
  std::vector<std::thread> threads;
  std::mutex mutex;
  std::set<std::uint64_t> ids{first};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        auto id = activity_begin("upload", "x", 10);
        // Taken only after activity_begin returns, so the four threads still race inside it; the
        // mutex protects the set alone.
        std::lock_guard lock(mutex);
        ids.insert(id);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // The set would swallow a repeated id, so 1 + 4 * 50 = 201 entries prove uniqueness; a largest
  // id of first + 200 also proves that none was skipped.
  EXPECT_EQ(ids.size(), 201u);
  EXPECT_EQ(*ids.begin(), first);
  EXPECT_EQ(*ids.rbegin(), first + 200);
  // The first activity stays open so that the later comparison shows it survived the end of the
  // others.
  for (auto id : ids)
    if (id != first) activity_end(id);

  const std::uint64_t second = activity_begin("download", "b", 100);
  set_activity_progress(second, 40);
  set_activity_progress(second + 1000, 1);  // not there: nothing changes
  activity_end(second + 1000);
  EXPECT_EQ(activities(), (std::vector<Activity>{{first, "check", "a", 0, 0}, {second, "download", "b", 40, 100}}));
  {
    ActivityScope scoped("connect", "c", 0);
    EXPECT_EQ(activities().back().id, scoped.id());
  }
  activity_end(first);
  activity_end(second);
  EXPECT_TRUE(activities().empty());
}

class RecentUploads : public ::testing::Test {
 protected:
  // Installed once for the suite, so the callbacks use only static members and never refer to a
  // fixture object that is already gone.
  static void SetUpTestSuite() {
    core::install_copier([](const std::string& text) {
      std::lock_guard lock(mutex_);
      // Recorded before the result is decided, so copied() counts failed attempts too.
      copied_.push_back(text);
      return !fail_copy_;
    });
    core::notice_board().install_notifier([](const std::string& title, const std::string& body) {
      std::lock_guard lock(mutex_);
      notices_.push_back(title + " " + body);
    });
  }
  void SetUp() override {
    core::set_current_language("ru");
    clear_recent();
    core::COPY_AFTER_UPLOAD = false;
    std::lock_guard lock(mutex_);
    copied_.clear();
    notices_.clear();
    fail_copy_ = false;
  }
  static std::vector<std::string> copied() {
    std::lock_guard lock(mutex_);
    return copied_;
  }
  static std::vector<std::string> notices() {
    std::lock_guard lock(mutex_);
    return notices_;
  }

  FakeClock clock_;
  static inline std::mutex mutex_;
  static inline std::vector<std::string> copied_, notices_;
  static inline bool fail_copy_ = false;
};

TEST_F(RecentUploads, OneEntryPerLinkNewestFirstAtMostFifty) {
  const std::filesystem::path root = "/S";
  push_recent(root, "/S/site/a.png", {"site", "", "a.png"}, 1, false, clock_);
  push_recent(root, "/S/site/b.png", {"site", "", "b.png"}, 2, false, clock_);
  clock_.advance(std::chrono::seconds(5));
  push_recent(root, "/S/site/a.png", {"site", "", "a.png"}, 3, true, clock_);
  auto list = recent_uploads();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "site/a.png");
  EXPECT_EQ(list[0].size, 3u);
  EXPECT_TRUE(list[0].updated);
  EXPECT_EQ(list[0].url, cdn_url_of({"site", "", "a.png"}));
  EXPECT_NE(list[0].time, list[1].time);
  EXPECT_EQ(list[1].name, "site/b.png");

  // A file outside the sync folder is listed under its full path instead of a relative one.
  push_recent(root, "/elsewhere/c.png", {"site", "", "c.png"}, 1, false, clock_);
  EXPECT_EQ(recent_uploads()[0].name, "/elsewhere/c.png");

  // Pushing 0 to 59 drops the oldest entries, the earlier site ones included; 59 down to 10 are
  // the 50 that remain.
  for (int i = 0; i < 60; ++i) push_recent(root, "/S/d/" + std::to_string(i), {"d", "", std::to_string(i)}, 1, false, clock_);
  list = recent_uploads();
  ASSERT_EQ(list.size(), kRecentCapacity);
  EXPECT_EQ(list.front().name, "d/59");
  EXPECT_EQ(list.back().name, "d/10");
}

TEST_F(RecentUploads, OnlyANewFilesLinkIsCopiedAndAnnouncedOncePerHour) {
  const Target target{"site", "img", "n.png"};
  const std::string url = cdn_url_of(target);
  push_recent("/S", "/S/site/img/n.png", target, 1, false, clock_);
  EXPECT_TRUE(copied().empty());  // copying after uploads is off

  core::COPY_AFTER_UPLOAD = true;
  push_recent("/S", "/S/site/img/n.png", target, 1, true, clock_);
  EXPECT_TRUE(copied().empty());  // an update keeps the link the user has
  push_recent("/S", "/S/site/img/n.png", target, 1, false, clock_);
  push_recent("/S", "/S/site/img/n.png", target, 1, false, clock_);
  // Both new-file pushes copy the link, but the clock has not moved between them, so only one
  // notice appears.
  EXPECT_EQ(copied(), (std::vector<std::string>{url, url}));
  EXPECT_EQ(notices(), (std::vector<std::string>{"Ссылка скопирована " + url}));

  fail_copy_ = true;
  // A link not announced before, so the missing notice below comes from the failed copy and not
  // from the hourly limit.
  const Target other{"site", "img", "m.png"};
  push_recent("/S", "/S/site/img/m.png", other, 1, false, clock_);
  EXPECT_EQ(copied().size(), 3u);
  EXPECT_EQ(notices().size(), 1u);  // a failed copy is silent
  EXPECT_EQ(recent_uploads().front().url, cdn_url_of(other));
}

}  // namespace
}  // namespace vt::sync
