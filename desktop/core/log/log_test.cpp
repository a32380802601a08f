/*
 * Checks the activity log's capacity and order, its local time stamps, the level names, the JSON
 * shape and logging from several threads. The log is shared by the whole process, so the fixture
 * clears it before and after each test. It also fixes the time zone, so the expected times do not
 * depend on the machine.
 */
#include "desktop/core/log/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <thread>

#include "base/fake_clock.h"

namespace vt::core {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;

// 2024-03-01 21:59:58 UTC, 02:59:58 the next day in the tests' zone (UTC+5, no summer time).
const WallTime kStart = WallTime{} + seconds(1709330398);

class ActivityLog : public testing::Test {
 protected:
  void SetUp() override {
    // In a POSIX TZ string the offset counts westwards, so VTT-5 is five hours ahead of UTC.
    ASSERT_EQ(setenv("TZ", "VTT-5", 1), 0);
    tzset();
    clear_log();
  }
  void TearDown() override { clear_log(); }
};

TEST_F(ActivityLog, KeepsTheNewest200FirstWithLocalTimes) {
  FakeClock clock(kStart);
  for (int i = 0; i <= 200; ++i) {
    log_line(i % 2 ? LogLevel::Ok : LogLevel::Warn, "line " + std::to_string(i), clock);
    clock.advance(seconds(1));
  }
  const auto entries = log_entries();
  ASSERT_EQ(entries.size(), kLogCapacity);
  EXPECT_EQ(entries.front(), (LogEntry{"03:03:18", "warn", "line 200"}));
  EXPECT_EQ(entries.back(), (LogEntry{"02:59:59", "ok", "line 1"}));
  for (std::size_t i = 0; i + 1 < entries.size(); ++i)
    ASSERT_EQ(entries[i].text, "line " + std::to_string(200 - i));
}

TEST_F(ActivityLog, TimeIsTheLocalHourMinuteSecond) {
  struct Case {
    WallTime when;
    std::string time;
  };
  // Milliseconds are cut off, not rounded up; the last case lands exactly on midnight.
  const Case cases[] = {
      {kStart, "02:59:58"},
      {kStart + milliseconds(999), "02:59:58"},
      {kStart + seconds(2), "03:00:00"},
      {kStart + hours(20) + seconds(1), "22:59:59"},
      {kStart + hours(21) + seconds(2), "00:00:00"},
  };
  for (const auto& c : cases) {
    clear_log();
    FakeClock clock(c.when);
    log_line(LogLevel::Info, "x", clock);
    EXPECT_EQ(log_entries().at(0).time, c.time);
  }
}

TEST_F(ActivityLog, LevelsAndJsonShape) {
  struct Case {
    LogLevel level;
    std::string name;
  };
  const Case cases[] = {{LogLevel::Info, "info"}, {LogLevel::Warn, "warn"}, {LogLevel::Error, "error"},
                        {LogLevel::Ok, "ok"}};
  for (const auto& c : cases) EXPECT_EQ(level_name(c.level), c.name);

  EXPECT_EQ(log_entry_json(LogEntry{"12:00:01", "error", "Не удалось: \"a\""}).dump(),
            R"({"time":"12:00:01","level":"error","text":"Не удалось: \"a\""})");
}

TEST_F(ActivityLog, ClearEmptiesAndLoggingFromManyThreadsLosesNothing) {
  log_line(LogLevel::Info, "old");
  clear_log();
  EXPECT_TRUE(log_entries().empty());

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 40; ++i) log_line(LogLevel::Info, std::to_string(t) + ":" + std::to_string(i));
    });
  for (auto& thread : threads) thread.join();
  auto entries = log_entries();
  // Four threads with 40 lines each stay below the capacity of 200, so no line may be missing.
  EXPECT_EQ(entries.size(), 160u);
  // Each thread's lines keep their order, newest first.
  for (int t = 0; t < 4; ++t) {
    // The numbers run from 39 down to 0 in the newest-first list, so 40 lies above the first one.
    int last = 40;
    for (const auto& e : entries) {
      if (!e.text.starts_with(std::to_string(t) + ":")) continue;
      // The one-digit thread number and the colon take the first two characters.
      const int i = std::stoi(e.text.substr(2));
      EXPECT_LT(i, last);
      last = i;
    }
  }
}

}  // namespace
}  // namespace vt::core
