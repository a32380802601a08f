/*
 * Holds a process-wide map of times by path behind one mutex, and hands out copies.
 */
#include "desktop/sync/tables/recent_hydrations.h"

#include <mutex>

namespace vt::sync {
namespace {

std::mutex RECENT_HYDRATIONS_LOCK;
std::map<std::filesystem::path, platform::FILETIME_COUNT> RECENT_HYDRATIONS;

}  // namespace

void note_recent_hydration(const std::filesystem::path& path, platform::FILETIME_COUNT when) {
  std::lock_guard lock(RECENT_HYDRATIONS_LOCK);
  // Normalised paths make "a/./b" and "a/b" share one entry; a new entry starts at zero, so a
  // first positive time is stored.
  auto& stored = RECENT_HYDRATIONS[path.lexically_normal()];
  if (when > stored) stored = when;
}

std::map<std::filesystem::path, platform::FILETIME_COUNT> recent_hydrations() {
  std::lock_guard lock(RECENT_HYDRATIONS_LOCK);
  return RECENT_HYDRATIONS;
}

void clear_recent_hydrations() {
  std::lock_guard lock(RECENT_HYDRATIONS_LOCK);
  RECENT_HYDRATIONS.clear();
}

}  // namespace vt::sync
