/*
 * Turns the settings and the current local hour into a pair of limits and publishes it for the
 * transfers. Applying runs from clock to hour to pair, and scales to bytes only when the pair
 * differs from the last one applied.
 */
#include "desktop/sync/bandwidth_schedule/bandwidth_schedule.h"

#include <ctime>
#include <limits>

#include "desktop/sync/tables/engine_flags.h"

namespace vt::sync {
namespace {

class SystemTimeZone final : public TimeZone {
 public:
  std::chrono::seconds utc_offset(WallTime at) const override {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    if (!localtime_r(&seconds, &local)) return std::chrono::seconds(0);
    return std::chrono::seconds(local.tm_gmtoff);
  }
};

}  // namespace

// Never destroyed, like the system clock: the engine's workers may still ask it during exit.
const TimeZone& system_time_zone() {
  static const auto* zone = new SystemTimeZone;
  return *zone;
}

int local_hour(WallTime at, const TimeZone& zone) {
  // Rounds down even before the epoch: half an hour before it gives -1, which the correction below
  // turns into 23.
  const auto local = std::chrono::floor<std::chrono::hours>(at.time_since_epoch() + zone.utc_offset(at));
  const auto hour = local.count() % 24;
  return static_cast<int>(hour < 0 ? hour + 24 : hour);
}

SpeedLimitsKbps chosen_limits(const core::Settings& settings, int hour) {
  const int from = settings.schedule_from;
  const int to = settings.schedule_to;
  bool inside = false;
  if (settings.schedule_on && from != to) {
    // A window from 22 to 6 wraps midnight, so either side is enough: 23 passes the first test, 5
    // the second.
    inside = from < to ? (from <= hour && hour < to) : (hour >= from || hour < to);
  }
  if (inside) return {settings.schedule_upload_kbps, settings.schedule_download_kbps};
  return {settings.upload_limit_kbps, settings.download_limit_kbps};
}

std::uint64_t bytes_per_second(std::uint64_t kbps) {
  constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
  // The largest value that can be shifted is 2^54 - 1.
  if (kbps > (kLargest >> 10)) return kLargest;
  return kbps << 10;
}

void apply_bandwidth_schedule(const core::Settings& settings, const Clock& clock, const TimeZone& zone) {
  const SpeedLimitsKbps chosen = chosen_limits(settings, local_hour(clock.wall_now(), zone));
  // Held over the comparison and both stores, so concurrent callers cannot mix their pairs.
  std::lock_guard lock(LAST_APPLIED_LIMITS.mutex);
  if (LAST_APPLIED_LIMITS.last == chosen) return;
  UPLOAD_LIMIT.store(bytes_per_second(chosen.upload));
  DOWNLOAD_LIMIT.store(bytes_per_second(chosen.download));
  LAST_APPLIED_LIMITS.last = chosen;
}

}  // namespace vt::sync
