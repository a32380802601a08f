// What the client is doing now (ACTIVITIES, oldest first) and what it uploaded lately (RECENT,
// newest first, at most 50, one entry per link). Any thread reports into them; each operation
// holds the list's lock for one step. An activity lives from activity_begin to activity_end:
// every caller ends what it began on every path out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/clock.h"
#include "desktop/sync/tables/identity.h"
#include "desktop/sync/tables/status_records.h"

namespace vt::sync {

inline constexpr std::size_t kRecentCapacity = 50;

// Ids count from 1 for the whole process, across all kinds and threads.
std::uint64_t activity_begin(std::string kind, std::string name, std::uint64_t total);
void set_activity_progress(std::uint64_t id, std::uint64_t done);
void activity_end(std::uint64_t id);
std::vector<Activity> activities();

// Ends the activity when it goes out of scope.
class ActivityScope {
 public:
  ActivityScope(std::string kind, std::string name, std::uint64_t total)
      : id_(activity_begin(std::move(kind), std::move(name), total)) {}
  ~ActivityScope() { activity_end(id_); }
  ActivityScope(const ActivityScope&) = delete;
  ActivityScope& operator=(const ActivityScope&) = delete;
  std::uint64_t id() const { return id_; }

 private:
  std::uint64_t id_;
};

// Puts the upload at the front of RECENT (dropping an older entry of the same link), then, for
// a new file only, copies its plain link when copying after uploads is on and a copier is
// installed, with the notice "Ссылка скопирована" once per link and hour. A failed copy is
// silent.
void push_recent(const std::filesystem::path& sync_folder, const std::filesystem::path& file, const Target& target,
                 std::uint64_t size, bool updated, const Clock& clock = system_clock());
std::vector<RecentEntry> recent_uploads();
void clear_recent();

}  // namespace vt::sync
