// The engine's one-second tick. In each tick, in this order: forget the change cursor when asked
// to; stand still while paused once the file index is filled; poll the change feed when woken
// or every 30 ticks; read the quota when asked or every 300 ticks while the service answers;
// make a local pass every 3 ticks once the index is filled; sleep one second. The steps
// themselves are handed in, so the order and the counts are tested on a fake clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "base/clock.h"
#include "base/result.h"
#include "base/stop_signal.h"
#include "desktop/sync/tables/status_records.h"

namespace vt::sync {

inline constexpr std::chrono::seconds kTick{1};
inline constexpr std::uint64_t kPollEveryTicks = 30;
inline constexpr std::uint64_t kQuotaEveryTicks = 300;
inline constexpr std::uint64_t kLocalPassEveryTicks = 3;
// Failed polls in a row after which the user hears that the service is out of reach.
inline constexpr std::uint32_t kOfflineNoticeAfter = 3;

struct TickSteps {
  std::function<void()> drop_cursor;
  std::function<Status()> poll;  // a Cancelled failure: the poll was cut by the stop
  std::function<void()> read_quota;
  std::function<void()> local_pass;
};

// Runs ticks until `stop` is raised; a stop cuts the sleep short.
void run_tick_loop(const TickSteps& steps, EngineStatus& status, const StopSignal& stop, Sleeper& sleeper,
                   const Clock& clock);

}  // namespace vt::sync
