/*
 * Keeps one process-wide optional quota reading behind a mutex; setters replace it whole and
 * readers get copies made under the lock, so a reading is never seen half written.
 */
#include "desktop/sync/tables/quota_state.h"

#include <mutex>

namespace vt::sync {
namespace {

std::mutex QUOTA_STATE_LOCK;
std::optional<QuotaReading> QUOTA_STATE;

}  // namespace

void set_quota_state(std::optional<QuotaReading> reading) {
  std::lock_guard lock(QUOTA_STATE_LOCK);
  QUOTA_STATE = std::move(reading);
}

std::optional<QuotaReading> quota_state() {
  std::lock_guard lock(QUOTA_STATE_LOCK);
  return QUOTA_STATE;
}

std::vector<QuotaAlert> quota_alerts() {
  std::lock_guard lock(QUOTA_STATE_LOCK);
  return QUOTA_STATE ? QUOTA_STATE->alerts : std::vector<QuotaAlert>{};
}

}  // namespace vt::sync
