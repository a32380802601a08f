/*
 * Drives the schedule with a fake clock and fixed zones and reads the result from the published
 * global limits. The fixture gives the normal and scheduled pairs four different values, so a
 * swapped or mixed pair shows up. The last applied pair is forgotten around each fixture test,
 * because a remembered equal pair would suppress the write a test waits for. The zone and scaling
 * tests need no fixture: they call their functions directly.
 */
#include "desktop/sync/bandwidth_schedule/bandwidth_schedule.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include "base/fake_clock.h"
#include "desktop/sync/tables/engine_flags.h"

namespace vt::sync {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();

// 2026-03-02 00:00:00 UTC.
const WallTime kMidnightUtc = WallTime{} + std::chrono::sys_days{std::chrono::year{2026} / 3 / 2}.time_since_epoch();

class BandwidthSchedule : public ::testing::Test {
 protected:
  void SetUp() override {
    LAST_APPLIED_LIMITS.forget();
    settings_.upload_limit_kbps = 100;
    settings_.download_limit_kbps = 200;
    settings_.schedule_upload_kbps = 1000;
    settings_.schedule_download_kbps = 2000;
  }
  // The limits are globals, so they go back to 0, no limit, for whatever test runs next in the
  // process.
  void TearDown() override {
    LAST_APPLIED_LIMITS.forget();
    UPLOAD_LIMIT = 0;
    DOWNLOAD_LIMIT = 0;
  }

  // Sets the clock to `local` (time of day in the zone) and applies the schedule.
  SpeedLimitsKbps applied_at(std::chrono::seconds local, const TimeZone& zone) {
    // Local time minus the offset gives UTC: 9:00 in a zone three hours east is set as 6:00 UTC.
    // Taking the offset at midnight is enough because the zones passed in are fixed.
    clock_.set_wall(kMidnightUtc + local - zone.utc_offset(kMidnightUtc));
    apply_bandwidth_schedule(settings_, clock_, zone);
    // Undoes the scaling so that results compare directly with pairs in settings units.
    return {UPLOAD_LIMIT.load() / 1024, DOWNLOAD_LIMIT.load() / 1024};
  }

  core::Settings settings_;
  FakeClock clock_;
};

TEST_F(BandwidthSchedule, ChoosesThePairByTheLocalHour) {
  const SpeedLimitsKbps normal{100, 200};
  const SpeedLimitsKbps scheduled{1000, 2000};
  struct Case {
    bool on;
    int from, to;
    std::chrono::seconds local;
    SpeedLimitsKbps expected;
  };
  const Case cases[] = {
      // 9 to 23: scheduled from 9:00 to 22:59, normal at 23:00.
      {true, 9, 23, 8h + 59min + 59s, normal},
      {true, 9, 23, 9h, scheduled},
      {true, 9, 23, 15h + 30min, scheduled},
      {true, 9, 23, 22h + 59min + 59s, scheduled},
      {true, 9, 23, 23h, normal},
      {true, 9, 23, 0h, normal},
      // 22 to 6, across midnight: scheduled from 22:00 to 5:59, normal from 6:00 to 21:59.
      {true, 22, 6, 21h + 59min + 59s, normal},
      {true, 22, 6, 22h, scheduled},
      {true, 22, 6, 23h + 30min, scheduled},
      {true, 22, 6, 0h, scheduled},
      {true, 22, 6, 5h + 59min + 59s, scheduled},
      {true, 22, 6, 6h, normal},
      {true, 22, 6, 12h, normal},
      // Equal hours: an empty window, the normal pair all day.
      {true, 7, 7, 7h, normal},
      {true, 7, 7, 0h, normal},
      {true, 7, 7, 18h, normal},
      // Schedule off.
      {false, 9, 23, 12h, normal},
      {false, 22, 6, 23h, normal},
  };
  // The half-hour zone catches rounding to the hour before the offset is added: 8:59:59 and 9:00
  // there are 3:29:59 and 3:30 UTC, the same UTC hour but different local ones.
  const FixedTimeZone zones[] = {FixedTimeZone(3h), FixedTimeZone(-5h), FixedTimeZone(5h + 30min)};
  for (const FixedTimeZone& zone : zones) {
    for (const Case& c : cases) {
      settings_.schedule_on = c.on;
      settings_.schedule_from = static_cast<std::uint8_t>(c.from);
      settings_.schedule_to = static_cast<std::uint8_t>(c.to);
      EXPECT_EQ(applied_at(c.local, zone), c.expected)
          << "on=" << c.on << " " << c.from << "->" << c.to << " at " << c.local.count() << " s, offset "
          << zone.utc_offset(kMidnightUtc).count();
    }
  }
}

TEST_F(BandwidthSchedule, TheHourIsTheZonesNotUtcs) {
  // The window's hours are not set here, so the test relies on the defaults of the settings
  // record.
  settings_.schedule_on = true;  // 9 -> 23
  clock_.set_wall(kMidnightUtc + 20h + 30min);
  apply_bandwidth_schedule(settings_, clock_, FixedTimeZone(0s));
  EXPECT_EQ(UPLOAD_LIMIT.load(), 1000u * 1024);  // 20:30 at UTC
  apply_bandwidth_schedule(settings_, clock_, FixedTimeZone(3h));
  EXPECT_EQ(UPLOAD_LIMIT.load(), 100u * 1024);  // 23:30 three hours east

  const struct {
    std::chrono::seconds utc, offset;
    int hour;
  } hours[] = {{1h, -5h, 20}, {23h, 3h, 2}, {0s, 0s, 0}, {23h + 59min, 0s, 23}, {10h, -10h, 0}, {3h, -(3h + 30min), 23}};
  // The table crosses midnight both ways: 1:00 less five hours is 20 of the day before, and 3:00
  // less three and a half hours is 23:30, so 23.
  for (const auto& h : hours) {
    EXPECT_EQ(local_hour(kMidnightUtc + h.utc, FixedTimeZone(h.offset)), h.hour) << h.utc.count() << " " << h.offset.count();
  }
}

// The process's zone as the C library sets it from TZ: "<+03>-3" is three hours east of UTC,
// and Berlin's offset moves with daylight saving time.
TEST(SystemTimeZone, FollowsTheProcesssZone) {
  const char* saved = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer from getenv; afterwards the pointer only
  // tells whether TZ was set at all.
  const std::string before = saved ? saved : "";
  const struct {
    const char* tz;
    WallTime at;
    std::chrono::seconds offset;
  } cases[] = {
      {"<+03>-3", kMidnightUtc, 3h},
      {"<-05>5", kMidnightUtc, -5h},
      {"CET-1CEST,M3.5.0,M10.5.0/3", kMidnightUtc, 1h},
      {"CET-1CEST,M3.5.0,M10.5.0/3", kMidnightUtc + std::chrono::days(120), 2h},
  };
  // The tzset call matters because localtime_r, unlike localtime, need not reread TZ by itself.
  // The last case falls on 30 June, inside Berlin's summer time.
  for (const auto& c : cases) {
    ::setenv("TZ", c.tz, 1);
    ::tzset();
    EXPECT_EQ(system_time_zone().utc_offset(c.at), c.offset) << c.tz;
  }
  // An unset TZ is removed again, since an empty value is not the same as none.
  if (saved) ::setenv("TZ", before.c_str(), 1); else ::unsetenv("TZ");
  ::tzset();
}

TEST(BytesPerSecond, ScalesByTheKibibyteAndSaturates) {
  const struct {
    std::uint64_t kbps, bytes;
  } cases[] = {
      {0, 0},
      {1, 1024},
      {500, 512000},
      {(kLargest >> 10), (kLargest >> 10) << 10},
      {(kLargest >> 10) + 1, kLargest},  // would wrap round to 0 when shifted
      {std::uint64_t{1} << 60, kLargest},  // would become 0
      {(std::uint64_t{1} << 54) + 1, kLargest},  // would become 1,024
      {kLargest, kLargest},
  };
  // The boundary pair is 2^54 - 1, which scales exactly to 2^64 - 1,024, and the next value up,
  // which saturates.
  for (const auto& c : cases) EXPECT_EQ(bytes_per_second(c.kbps), c.bytes) << c.kbps;
}

// Takes the oversized values through the whole path from settings to published limits. A result
// wrapped to 0 would mean no limit at all.
TEST_F(BandwidthSchedule, AHugeLimitInTheFileIsNoTinyLimit) {
  settings_.upload_limit_kbps = (std::uint64_t{1} << 54) + 1;
  settings_.download_limit_kbps = std::uint64_t{1} << 60;
  apply_bandwidth_schedule(settings_, clock_, FixedTimeZone(0s));
  EXPECT_EQ(UPLOAD_LIMIT.load(), kLargest);
  EXPECT_EQ(DOWNLOAD_LIMIT.load(), kLargest);
}

TEST_F(BandwidthSchedule, WritesOnlyWhenThePairChanges) {
  settings_.upload_limit_kbps = 0;
  settings_.download_limit_kbps = 0;
  // The first call writes even a pair of zeros.
  UPLOAD_LIMIT = 7;
  // 7 serves as a mark because scaling yields multiples of 1,024 or the largest value, so a 7 that
  // is still there proves nothing was stored.
  DOWNLOAD_LIMIT = 7;
  apply_bandwidth_schedule(settings_, clock_, FixedTimeZone(0s));
  EXPECT_EQ(UPLOAD_LIMIT.load(), 0u);
  EXPECT_EQ(DOWNLOAD_LIMIT.load(), 0u);

  // The same settings again write nothing: the marks stay.
  UPLOAD_LIMIT = 7;
  DOWNLOAD_LIMIT = 7;
  apply_bandwidth_schedule(settings_, clock_, FixedTimeZone(0s));
  EXPECT_EQ(UPLOAD_LIMIT.load(), 7u);
  EXPECT_EQ(DOWNLOAD_LIMIT.load(), 7u);

  // A change of either value writes both.
  settings_.download_limit_kbps = 500;
  apply_bandwidth_schedule(settings_, clock_, FixedTimeZone(0s));
  // The upload setting did not change, yet its mark is gone: one differing value republishes the
  // pair.
  EXPECT_EQ(UPLOAD_LIMIT.load(), 0u);
  EXPECT_EQ(DOWNLOAD_LIMIT.load(), 512000u);
}

}  // namespace
}  // namespace vt::sync
