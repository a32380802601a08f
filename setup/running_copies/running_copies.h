// The copies of the client that run from the install folder, which must end before a package
// replaces their files: found through /proc, waited for, then ended.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include "base/clock.h"

namespace vt::setup {

// The processes other than this one whose executable lies in `folder` or below it, compared by
// whole path components, with letter case and with the folder's links resolved; a file that
// was replaced or deleted since the process started (" (deleted)") still counts. An empty,
// relative or root folder takes in nothing, since it would take in every program.
std::vector<pid_t> find_running_instances(const std::filesystem::path& folder);

struct StopTimes {
  std::chrono::milliseconds poll = std::chrono::milliseconds(200);
  std::chrono::seconds wait_whole_seconds = std::chrono::seconds(5);  // waits while more than this has not passed
  std::chrono::milliseconds end_wait = std::chrono::milliseconds(5000);
};

// Waits while copies run (looking again every 200 ms, until one look finds none or comes more
// than 5 whole seconds after the start), then ends those still listed: each is asked to end
// (SIGTERM, so the client unmounts its folder in order) and, when it has not ended within 5 s,
// killed. A process is tested against the folder again once it is held, so a recycled id is
// never ended.
void stop_running_instances(const std::filesystem::path& folder, Clock& clock, Sleeper& sleeper,
                            const StopTimes& times = {});

}  // namespace vt::setup
