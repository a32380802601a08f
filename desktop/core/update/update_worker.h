// The background update worker (a check 90 s after start, then 6 hours after the end of each
// cycle, installing what it finds once the sync engine is idle), and the update status record
// that the pages poll.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "base/stop_signal.h"
#include "desktop/core/app/app.h"

namespace vt::core {

inline constexpr std::chrono::seconds kUpdateFirstWait{90};
inline constexpr std::chrono::seconds kUpdateCycleWait{21600};
inline constexpr std::chrono::seconds kUpdateBusyPause{30};
inline constexpr int kUpdateMostBusyPauses = 120;

// What the worker acts through; tests put fakes here.
struct UpdateWorkerServices {
  std::function<Status()> check;    // update_check, run to its end
  std::function<Status()> install;  // update_install, run to its end
  std::function<bool()> engine_busy;  // an engine runs and lists a running activity
};

// The worker's cycles on the app's sleeper, until `stop` is raised (never, in the program).
void update_worker_loop(App& app, const UpdateWorkerServices& services, const StopSignal* stop = nullptr);

// The program's worker body: the services are the update check and install and the engine.
void update_worker_thread(App& app);

struct UpdateStatus {
  std::string current;
  std::optional<std::string> available;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  bool installing = false;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::optional<std::string> checked;
  std::optional<std::string> error;
};

UpdateStatus read_update_status(App& app);

// Keys in the order the pages expect: current, available, notes, date, installing, done,
// total, checked, error.
nlohmann::ordered_json update_status_json(const UpdateStatus& status);

// "DD.MM.YYYY" from the date as the update endpoint gives it ("2026-03-05T…", its own
// offset); none when the text does not start with a date.
std::optional<std::string> update_date_text(const std::string& published);

}  // namespace vt::core
