// The speed schedule: a daily window of whole local hours with limits of its own.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "desktop/commands/page_services/page_services.h"
#include "desktop/core/app/app.h"

namespace vt::commands {

struct ScheduleRequest {
  bool on = false;
  std::uint8_t from = 9;
  std::uint8_t to = 23;
  std::uint64_t upload_kbps = 1024;
  std::uint64_t download_kbps = 2048;
};

// Whether the window is in force at `hour` (0-23): never while off or when both hours are
// equal; from the first hour up to, not including, the last; across midnight when the first
// is the later.
bool schedule_active(const core::Settings& settings, int hour);

// Stores the five values (hours clamped to 23), applies the limits in force now and tells
// whether the window is in force now.
Result<bool> save_schedule(core::App& app, const PageServices& services, const ScheduleRequest& request);

}  // namespace vt::commands
