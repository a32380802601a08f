// QUOTA_STATE: the engine's last reading of the account's quota. The local pass holds uploads
// back by its remaining figures; the status record shows its alerts. Absent until an engine has
// read the quota, and again after every engine stop.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "desktop/sync/tables/status_records.h"

namespace vt::sync {

struct QuotaReading {
  std::optional<std::int64_t> remaining_bytes;
  std::optional<std::int64_t> remaining_files;
  std::optional<std::int64_t> remaining_month_bytes;
  std::optional<std::int64_t> remaining_month_files;
  std::vector<QuotaAlert> alerts;
  bool operator==(const QuotaReading&) const = default;
};

void set_quota_state(std::optional<QuotaReading> reading);
std::optional<QuotaReading> quota_state();
// The alerts of the last reading; empty without one.
std::vector<QuotaAlert> quota_alerts();

}  // namespace vt::sync
