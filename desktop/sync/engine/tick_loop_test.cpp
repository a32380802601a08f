/*
 * Runs the tick loop with recording steps on a fake clock, so that hundreds of ticks pass at once
 * and each step can be matched to the tick it ran in. The fixture's sleeper drives everything:
 * each sleep ends a tick, runs the action planned for it, moves the test's own counter on and
 * raises the stop after the last one. The tests then compare the journal, the status, the log and
 * the notices. Flags, index, log and failure count are process-wide, so they are reset around each
 * test.
 */
#include "desktop/sync/engine/tick_loop.h"

#include <gtest/gtest.h>

#include <map>

#include "base/fake_clock.h"
#include "desktop/core/i18n/i18n.h"
#include "desktop/core/log/log.h"
#include "desktop/core/log/notify.h"
#include "desktop/sync/activities/activities.h"
#include "desktop/sync/tables/engine_flags.h"
#include "desktop/sync/tables/file_index.h"

namespace vt::sync {
namespace {

// Runs the loop on a fake clock. Each step writes "<step>@<tick>" to a journal; `at_tick`
// actions run at the end of a tick's sleep, before the next tick begins.
class TickLoop : public ::testing::Test {
 protected:
  // The notifier is installed once for the suite and may be called after a given fixture is gone,
  // so it writes to static members and captures nothing.
  static void SetUpTestSuite() {
    core::notice_board().install_notifier([](const std::string& title, const std::string&) {
      std::lock_guard lock(notices_mutex_);
      notices_.push_back(title);
    });
  }
  void SetUp() override {
    core::set_current_language("ru");
    core::clear_log();
    // A notice is told once per key, so one left from an earlier test would silence the one
    // expected here.
    core::notice_board().forget("offline");
    file_index_clear();
    for (auto* flag : {&PAUSED, &WAKE, &CURSOR_RESET, &QUOTA_REFRESH}) flag->store(false);
    SERVER_FAILURES.store(0);
    AUTO_PAUSE_REASON.reason.reset();
    std::lock_guard lock(notices_mutex_);
    notices_.clear();

    steps_.drop_cursor = [this] { note("drop"); };
    // By default a poll succeeds; a tick listed in poll_outcomes_ gets its own result. The index
    // is filled before the result is returned, as a real listing would do it, so the loop sees the
    // entry in the same tick.
    steps_.poll = [this]() -> Status {
      note("poll");
      // Adds up the activities open during each poll. With exactly one "check" each time, the sum
      // equals the number of polls.
      checks_during_poll_ += activities().size();
      if (fill_index_on_poll_) file_index_put(1, FileEntry{"/S/d/a", "d", "", "a", {}, {}, 1});
      auto planned = poll_outcomes_.find(tick_);
      if (planned == poll_outcomes_.end()) return ok();
      return planned->second;
    };
    steps_.read_quota = [this] { note("quota"); };
    steps_.local_pass = [this] {
      note("local");
      if (stop_in_local_pass_) stop_.request_stop();
    };
    // The action runs before the counter moves on, so a flag raised in at_tick_[4] is first seen
    // by tick 5. With run(n) the stop comes after the sleep of tick n - 1, giving n ticks from 0
    // and n sleeps.
    sleeper_.on_sleep = [this](std::chrono::milliseconds) {
      if (auto action = at_tick_.find(tick_); action != at_tick_.end()) action->second();
      ++tick_;
      if (tick_ >= ticks_) stop_.request_stop();
    };
  }
  void TearDown() override {
    file_index_clear();
    PAUSED.store(false);
    SERVER_FAILURES.store(0);
  }

  void run(std::uint64_t ticks) {
    ticks_ = ticks;
    run_tick_loop(steps_, status_, stop_, sleeper_, clock_);
  }
  void note(const std::string& step) { journal_.push_back(step + "@" + std::to_string(tick_)); }
  // Picks one step's ticks out of the journal: for "poll", the entry "poll@30" gives 30. The "@"
  // is part of the match, so a step whose name merely begins the same way is not taken.
  std::vector<std::uint64_t> ticks_of(const std::string& step) const {
    std::vector<std::uint64_t> ticks;
    for (const auto& entry : journal_)
      if (entry.rfind(step + "@", 0) == 0) ticks.push_back(std::stoull(entry.substr(step.size() + 1)));
    return ticks;
  }
  std::vector<std::string> log_texts(const std::string& level) const {
    std::vector<std::string> texts;
    for (const auto& entry : core::log_entries())
      if (entry.level == level) texts.push_back(entry.text);
    return texts;
  }
  static std::vector<std::string> notices() {
    std::lock_guard lock(notices_mutex_);
    return notices_;
  }
  // Most tests begin with a filled index, because with an empty one the loop makes no local pass
  // and ignores a pause.
  void fill_index() { file_index_put(1, FileEntry{"/S/d/a", "d", "", "a", {}, {}, 1}); }

  FakeClock clock_;
  FakeSleeper sleeper_{clock_};
  StopSignal stop_;
  EngineStatus status_;
  TickSteps steps_;
  // Follows the loop's own counter, which is not visible from outside. The two agree because every
  // tick that goes on to another one sleeps exactly once.
  std::uint64_t tick_ = 0, ticks_ = 0;
  std::vector<std::string> journal_;
  // Actions and outcomes are keyed by tick; a tick without an entry does nothing special.
  std::map<std::uint64_t, std::function<void()>> at_tick_;
  std::map<std::uint64_t, Status> poll_outcomes_;
  bool fill_index_on_poll_ = false;
  bool stop_in_local_pass_ = false;
  std::size_t checks_during_poll_ = 0;
  // Guards the titles, which the notifier adds from wherever the notice board calls it.
  static inline std::mutex notices_mutex_;
  static inline std::vector<std::string> notices_;
};

// The ticks below a limit at which a step is due: multiples(30, 601) is 0, 30 and so on up to 600.
std::vector<std::uint64_t> multiples(std::uint64_t of, std::uint64_t below) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t i = 0; i < below; i += of) out.push_back(i);
  return out;
}

// 601 ticks are run so that tick 600, where all three counts fall together, is included. The first
// four journal entries show the order within tick 0 and that ticks 1 and 2 do nothing.
TEST_F(TickLoop, StepsRunInOrderAtTheirCountsAndEachTickSleepsOneSecond) {
  fill_index();
  run(601);
  EXPECT_EQ(ticks_of("poll"), multiples(30, 601));
  EXPECT_EQ(ticks_of("quota"), multiples(300, 601));
  EXPECT_EQ(ticks_of("local"), multiples(3, 601));
  EXPECT_TRUE(ticks_of("drop").empty());
  EXPECT_EQ(std::vector<std::string>(journal_.begin(), journal_.begin() + 4),
            (std::vector<std::string>{"poll@0", "quota@0", "local@0", "local@3"}));
  const auto sleeps = sleeper_.sleeps();
  ASSERT_EQ(sleeps.size(), 601u);
  for (auto sleep : sleeps) EXPECT_EQ(sleep, std::chrono::seconds(1));
  // Every poll ran inside its "check" activity, and none is left behind.
  EXPECT_EQ(checks_during_poll_, ticks_of("poll").size());
  EXPECT_TRUE(activities().empty());
}

// The wakes raised after ticks 4 and 9 give polls at 5 and 10, and the regular poll at 30 is not
// moved by them. The drop must stand directly before the poll at tick 10, so that this poll
// already works without the old cursor.
TEST_F(TickLoop, WakePollsAtTheNextTickAndCursorResetDropsTheCursorFirst) {
  fill_index();
  at_tick_[4] = [] { WAKE.store(true); };
  at_tick_[9] = [] {
    CURSOR_RESET.store(true);
    WAKE.store(true);
  };
  run(31);
  EXPECT_EQ(ticks_of("poll"), (std::vector<std::uint64_t>{0, 5, 10, 30}));
  EXPECT_EQ(ticks_of("drop"), (std::vector<std::uint64_t>{10}));
  auto drop = std::find(journal_.begin(), journal_.end(), "drop@10");
  ASSERT_NE(drop, journal_.end());
  EXPECT_EQ(*(drop + 1), "poll@10");
  EXPECT_FALSE(WAKE.load());
  EXPECT_FALSE(CURSOR_RESET.load());
}

// The index is empty at tick 0, so the pause does not hold yet. Of the flags raised after tick 2,
// the cursor reset is used at tick 3, while the wake and the quota request wait until tick 34, the
// first tick after the pause. Tick 33 is still paused, so the next local pass falls on 36.
TEST_F(TickLoop, APausedEngineMakesItsFirstListingThenStandsStillButKeepsCounting) {
  PAUSED.store(true);
  fill_index_on_poll_ = true;
  at_tick_[2] = [] {
    WAKE.store(true);
    CURSOR_RESET.store(true);
    QUOTA_REFRESH.store(true);
  };
  at_tick_[3] = [this] { EXPECT_EQ(status_.copy().state, "paused"); };
  at_tick_[33] = [] { PAUSED.store(false); };
  run(61);
  // The listing at tick 0 runs while paused; then nothing until the pause ends, where the
  // raised WAKE polls at once and the 30-tick count goes on as if no tick had been paused.
  EXPECT_EQ(ticks_of("poll"), (std::vector<std::uint64_t>{0, 34, 60}));
  EXPECT_EQ(ticks_of("drop"), (std::vector<std::uint64_t>{3}));  // consumed by a paused tick
  EXPECT_EQ(ticks_of("quota"), (std::vector<std::uint64_t>{0, 34}));
  EXPECT_EQ(ticks_of("local"), (std::vector<std::uint64_t>{0, 36, 39, 42, 45, 48, 51, 54, 57, 60}));
  EXPECT_EQ(sleeper_.sleeps().size(), 61u);
}

// The reason is set after tick 0 and removed after tick 40. The poll due at 30 is lost and not
// made up, since no wake was raised, so the next one comes at 60.
TEST_F(TickLoop, AnAutomaticPauseHoldsTheEngineLikeTheUsersOwn) {
  fill_index();
  at_tick_[0] = [] { AUTO_PAUSE_REASON.reason = "работа от батареи"; };
  at_tick_[40] = [] { AUTO_PAUSE_REASON.reason.reset(); };
  run(61);
  EXPECT_EQ(ticks_of("poll"), (std::vector<std::uint64_t>{0, 60}));
  EXPECT_EQ(status_.copy().state, "idle");
}

TEST_F(TickLoop, TheStateFollowsThePolls) {
  fill_index_on_poll_ = true;
  at_tick_[0] = [this] {
    auto s = status_.copy();
    EXPECT_EQ(s.state, "idle");
    EXPECT_EQ(s.files, 1u);
    // The sleeper has already moved the clock by one second when this action runs, so the poll's
    // time lies one second back.
    EXPECT_EQ(s.last_sync, core::local_time_of_day(clock_.wall_now() - std::chrono::seconds(1)));
  };
  // A failure changes the state and the error but leaves the file count alone; the success at tick
  // 60 clears the error again.
  poll_outcomes_[30] = fail("Сервер ответил кодом 500 на /sync/changes");
  at_tick_[30] = [this] {
    auto s = status_.copy();
    EXPECT_EQ(s.state, "error");
    EXPECT_EQ(s.error, "Сервер ответил кодом 500 на /sync/changes");
    EXPECT_EQ(s.files, 1u);  // kept from the last successful poll
  };
  run(61);
  auto s = status_.copy();
  EXPECT_EQ(s.state, "idle");
  EXPECT_FALSE(s.error);
  EXPECT_EQ(log_texts("error"), (std::vector<std::string>{"Сервер ответил кодом 500 на /sync/changes"}));
}

// The state has to be looked at inside the poll, since its result overwrites "syncing" at once.
TEST_F(TickLoop, TheEmptyIndexShowsSyncingWhileTheFirstListingRuns) {
  steps_.poll = [this]() -> Status {
    EXPECT_EQ(status_.copy().state, "syncing");
    return fail("Нет связи");
  };
  run(1);
  EXPECT_EQ(status_.copy().state, "error");
}

// The third failure, at tick 60, gives the notice, and the fourth at 90 stays quiet. The success
// at 120 clears the count and forgets the notice, so the run from 150 to 210 can give a second
// one. The failures at 270 and 300 reach a count of 2, too few for a notice or for a line when
// tick 330 succeeds.
TEST_F(TickLoop, TheThirdFailureInARowNotifiesAndTheFirstSuccessAfterItIsLogged) {
  fill_index();
  for (std::uint64_t t : {0, 30, 60, 90, 150, 180, 210, 270, 300}) poll_outcomes_[t] = fail("Нет связи с сервером");
  run(331);
  // Failures 0, 30, 60, 90; success 120; failures 150, 180, 210; success 240; two failures and
  // a success at 330 tell nothing.
  EXPECT_EQ(notices(), (std::vector<std::string>{"Нет связи с сервером CDN", "Нет связи с сервером CDN"}));
  EXPECT_EQ(log_texts("ok"), (std::vector<std::string>{"Связь с сервером восстановлена", "Связь с сервером восстановлена"}));
  EXPECT_EQ(log_texts("error").size(), 9u);
  EXPECT_EQ(SERVER_FAILURES.load(), 0u);
  // The quota is read only while the service answers: not at tick 300.
  EXPECT_EQ(ticks_of("quota"), (std::vector<std::uint64_t>{}));
}

// The count is process-wide and the loop does not reset it on starting. With 2 already there, the
// first failure is the third in a row.
TEST_F(TickLoop, FailuresOfAnEarlierEngineCountTowardsTheNotice) {
  fill_index();
  SERVER_FAILURES.store(2);
  poll_outcomes_[0] = fail("Нет связи с сервером");
  run(1);
  EXPECT_EQ(notices(), (std::vector<std::string>{"Нет связи с сервером CDN"}));
}

// After the failure at tick 0 the count is 1 until the next good poll. The request raised after
// tick 1 is used up at tick 2 without a reading. The one raised after tick 4 comes with a wake, so
// tick 5 polls first, clears the count and then reads the quota.
TEST_F(TickLoop, AQuotaRequestWhileTheServiceIsOutOfReachIsDropped) {
  fill_index();
  poll_outcomes_[0] = fail("Нет связи с сервером");
  at_tick_[1] = [] { QUOTA_REFRESH.store(true); };
  at_tick_[4] = [] {
    WAKE.store(true);
    QUOTA_REFRESH.store(true);
  };
  run(8);
  EXPECT_FALSE(QUOTA_REFRESH.load());
  EXPECT_EQ(ticks_of("quota"), (std::vector<std::uint64_t>{5}));  // polled fine at 5, then read
}

// The loop looks at the stop once more before sleeping. Without that check there would be one
// sleep in the list, although nothing was left to wait for.
TEST_F(TickLoop, AStopDuringTheLocalPassEndsTheLoopWithoutSleeping) {
  fill_index();
  stop_in_local_pass_ = true;
  run(100);
  EXPECT_EQ(journal_, (std::vector<std::string>{"poll@0", "quota@0", "local@0"}));
  EXPECT_TRUE(sleeper_.sleeps().empty());
}

// The stop is raised inside the poll, which then reports Cancelled. The loop must leave at once:
// no failure counted, no error logged, and neither the local pass nor a sleep after it.
TEST_F(TickLoop, APollCutByTheStopIsNoFailure) {
  fill_index();
  steps_.poll = [this]() -> Status {
    stop_.request_stop();
    return fail("остановлено", FailureKind::Cancelled);
  };
  run(100);
  EXPECT_EQ(SERVER_FAILURES.load(), 0u);
  EXPECT_TRUE(log_texts("error").empty());
  EXPECT_TRUE(ticks_of("local").empty());
  EXPECT_TRUE(sleeper_.sleeps().empty());
}

}  // namespace
}  // namespace vt::sync
