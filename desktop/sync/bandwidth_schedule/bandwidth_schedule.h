// The speed schedule: between two hours of the day the upload and download limits take the
// scheduled values, at other times the normal ones. The limits chosen are published in
// UPLOAD_LIMIT and DOWNLOAD_LIMIT, which the transfers read without a lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include "base/clock.h"
#include "desktop/core/settings/settings_record.h"

namespace vt::sync {

// The local time zone: its offset from UTC at a moment (daylight saving moves it).
class TimeZone {
 public:
  virtual ~TimeZone() = default;
  virtual std::chrono::seconds utc_offset(WallTime at) const = 0;
};

// The process's own zone (TZ, else the system's).
const TimeZone& system_time_zone();

class FixedTimeZone final : public TimeZone {
 public:
  explicit FixedTimeZone(std::chrono::seconds offset) : offset_(offset) {}
  std::chrono::seconds utc_offset(WallTime) const override { return offset_; }

 private:
  std::chrono::seconds offset_;
};

// The hour of the day, 0 to 23, at `at` in `zone`.
int local_hour(WallTime at, const TimeZone& zone);

// Limits in units of 1,024 bytes per second, 0 for none.
struct SpeedLimitsKbps {
  std::uint64_t upload = 0;
  std::uint64_t download = 0;
  bool operator==(const SpeedLimitsKbps&) const = default;
};

// The scheduled pair while the schedule is on and `hour` lies in its window (from the first
// hour up to, not including, the last; across midnight when the first is the later; empty
// when both are equal), the normal pair otherwise.
SpeedLimitsKbps chosen_limits(const core::Settings& settings, int hour);

// Bytes per second for a limit in kbps. A value too large to scale (a hand-edited settings
// file) stays the largest limit rather than wrapping round into a tiny one.
std::uint64_t bytes_per_second(std::uint64_t kbps);

// The pair applied last; none before the first application, so that one always publishes.
struct AppliedSpeedLimits {
  std::mutex mutex;
  std::optional<SpeedLimitsKbps> last;

  // Back to "nothing applied yet" (tests).
  void forget() {
    std::lock_guard lock(mutex);
    last.reset();
  }
};
inline AppliedSpeedLimits LAST_APPLIED_LIMITS;

// Chooses the pair for the local hour now and, when it differs from the pair applied last,
// publishes it in UPLOAD_LIMIT and DOWNLOAD_LIMIT. Takes only the lock of the last pair, so
// it may run under the engine's lock. Called by the monitor, at engine start and after a
// limit or the schedule is saved.
void apply_bandwidth_schedule(const core::Settings& settings, const Clock& clock = system_clock(),
                              const TimeZone& zone = system_time_zone());

}  // namespace vt::sync
