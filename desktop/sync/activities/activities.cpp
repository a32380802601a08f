/*
 * Keeps the engine's state, the running transfers and the recent uploads in memory for others to
 * read. A transfer gets an id when it begins, and that id addresses its progress and its end. The
 * two lists have separate locks and are handed out as copies, so a reader can go through one
 * without holding a lock.
 */
#include "desktop/sync/activities/activities.h"

#include <atomic>
#include <deque>
#include <mutex>

#include "desktop/core/i18n/i18n.h"
#include "desktop/core/lib/launch/launch_state.h"
#include "desktop/core/log/notify.h"
#include "desktop/sync/paths/paths.h"

namespace vt::sync {
namespace {

std::atomic<std::uint64_t> NEXT_ACTIVITY_ID{1};

std::mutex ACTIVITIES_LOCK;
std::vector<Activity> ACTIVITIES;

std::mutex RECENT_LOCK;
std::deque<RecentEntry> RECENT;

}  // namespace

// State and error change under one lock, so a reader holding it cannot pair a new state with an
// old error. Omitting the error clears the previous one.
void set_engine_state(EngineStatus& status, std::string state, std::optional<std::string> error) {
  std::lock_guard lock(status.mutex);
  status.record.state = std::move(state);
  status.record.error = std::move(error);
}

std::uint64_t activity_begin(std::string kind, std::string name, std::uint64_t total) {
  const std::uint64_t id = NEXT_ACTIVITY_ID.fetch_add(1);
  std::lock_guard lock(ACTIVITIES_LOCK);
  ACTIVITIES.push_back(Activity{id, std::move(kind), std::move(name), 0, total});
  return id;
}

// An id that has already ended matches nothing and is ignored.
void set_activity_progress(std::uint64_t id, std::uint64_t done) {
  std::lock_guard lock(ACTIVITIES_LOCK);
  for (auto& activity : ACTIVITIES) {
    if (activity.id == id) {
      activity.done = done;
      return;
    }
  }
}

void activity_end(std::uint64_t id) {
  std::lock_guard lock(ACTIVITIES_LOCK);
  std::erase_if(ACTIVITIES, [id](const Activity& activity) { return activity.id == id; });
}

std::vector<Activity> activities() {
  std::lock_guard lock(ACTIVITIES_LOCK);
  return ACTIVITIES;
}

void push_recent(const std::filesystem::path& sync_folder, const std::filesystem::path& file, const Target& target,
                 std::uint64_t size, bool updated, const Clock& clock) {
  const std::string url = cdn_url_of(target);
  {
    std::lock_guard lock(RECENT_LOCK);
    // Uploading to the same URL again moves its entry to the front instead of listing it twice.
    std::erase_if(RECENT, [&](const RecentEntry& entry) { return entry.url == url; });
    RECENT.push_front(RecentEntry{core::local_time_of_day(clock.wall_now()), join_path_string(sync_folder, file), url,
                                  size, updated});
    while (RECENT.size() > kRecentCapacity) RECENT.pop_back();
  }
  // Only the link of a new file is copied: an update keeps the link the user already has.
  if (updated || !core::COPY_AFTER_UPLOAD.load()) return;
  // Runs after the list's lock is released, so copying does not hold up readers. The notice
  // appears only if the copy succeeded.
  if (core::copy_with_copier(url)) core::notify_once("copied:" + url, core::tr("Ссылка скопирована"), url);
}

std::vector<RecentEntry> recent_uploads() {
  std::lock_guard lock(RECENT_LOCK);
  return {RECENT.begin(), RECENT.end()};
}

void clear_recent() {
  std::lock_guard lock(RECENT_LOCK);
  RECENT.clear();
}

}  // namespace vt::sync
