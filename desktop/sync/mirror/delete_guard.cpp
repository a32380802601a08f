/*
 * Delays deletions on the CDN until the folder has been quiet for a while, so a large batch can be
 * held for confirmation. A delete notice becomes records in one queue, and a single background
 * loop takes the whole queue, then holds it if it is over the limit or moves it to the trash.
 * Paths are marked as queued before they enter the queue, which keeps repeated notices from adding
 * them twice. The queue and the time of the last addition have separate locks, never held together
 * here.
 */
#include "desktop/sync/mirror/delete_guard.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <mutex>
#include <optional>

#include "desktop/core/i18n/i18n.h"
#include "desktop/core/log/log.h"
#include "desktop/core/log/notify.h"
#include "desktop/sync/engine_parts/engine_parts.h"
#include "desktop/sync/mirror/desktop_trash.h"
#include "desktop/sync/mirror/editor_backup.h"
#include "desktop/sync/mirror/local_threads.h"
#include "desktop/sync/mirror/server_trash.h"
#include "desktop/sync/paths/path_sets.h"
#include "desktop/sync/paths/paths.h"
#include "desktop/sync/tables/engine_flags.h"
#include "desktop/sync/tables/file_index.h"

namespace vt::sync {
namespace {

std::mutex DELETE_QUEUE_LOCK;
std::vector<PendingDelete> DELETE_QUEUE;
std::mutex LAST_DELETE_QUEUED_LOCK;
std::optional<SteadyTime> LAST_DELETE_QUEUED;
std::atomic<bool> DELETE_GUARD_RUNNING{false};

// Swapping in an empty list keeps the lock short; the batch is then handled without blocking new
// deletions.
std::vector<PendingDelete> take_queue() {
  std::lock_guard lock(DELETE_QUEUE_LOCK);
  return std::exchange(DELETE_QUEUE, {});
}

bool queue_empty() {
  std::lock_guard lock(DELETE_QUEUE_LOCK);
  return DELETE_QUEUE.empty();
}

bool quiet_long_enough() {
  const SteadyTime now = local_clock().steady_now();
  std::lock_guard lock(LAST_DELETE_QUEUED_LOCK);
  if (!LAST_DELETE_QUEUED) return true;
  // The time is read before the lock, so another thread may have stored a later one meanwhile;
  // that counts as not quiet.
  return now >= *LAST_DELETE_QUEUED && now - *LAST_DELETE_QUEUED >= kDeleteQuietTime;
}

std::string time_key() {
  const std::time_t now = std::chrono::system_clock::to_time_t(local_clock().wall_now());
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%H%M%S", &local);
  // For example, a hold at 14:05:09 gets the key "held:140509", so a hold at another second has a
  // key of its own.
  return std::string("held:") + text;
}

void announce_hold(std::uint64_t count) {
  const std::string n = std::to_string(count);
  core::log_line(core::LogLevel::Warn,
                 core::tr("Удалено файлов в папке: {count}. Удаление на CDN приостановлено до подтверждения",
                          {{"count", n}}));
  core::notify_once(time_key(), core::tr("Подтвердите удаление на CDN"),
                    core::tr("В папке удалено файлов: {count}. Откройте Varnotek CDN, чтобы удалить их и на CDN или "
                             "вернуть в папку.",
                             {{"count", n}}));
}

void delete_guard_loop() {
  for (;;) {
    local_sleeper().sleep_for(kDeleteGuardTick);
    if (!quiet_long_enough()) continue;
    std::vector<PendingDelete> batch = take_queue();
    if (batch.empty()) {
      // The flag is cleared before the queue is checked again. A deletion added just before that
      // saw the flag set and started no thread, so this loop must take it. If the exchange finds
      // the flag set again, a newer loop is running and this one leaves.
      DELETE_GUARD_RUNNING.store(false);
      if (queue_empty()) return;
      if (DELETE_GUARD_RUNNING.exchange(true)) return;
      continue;
    }
    // The limit is read for each batch, so a changed setting applies from the next one.
    if (auto held = held_deletes_hold_if_over(batch, DELETE_GUARD_LIMIT.load())) {
      announce_hold(*held);
      continue;
    }
    trash_deleted_batch(std::move(batch), engine_parts().cloud_files);
  }
}

}  // namespace

std::vector<PendingDelete> folder_delete_records(const std::filesystem::path& sync_folder,
                                                 const std::filesystem::path& folder) {
  std::vector<PendingDelete> records;
  for (const auto& [id, entry] : file_index_copy()) {
    // Files already queued on their own are skipped, or they would count twice towards the limit.
    if (!path_is_under(entry.path, folder) || is_delete_queued(entry.path, local_clock())) continue;
    records.push_back({entry.path, join_path_string(sync_folder, entry.path), entry.target(), std::nullopt});
  }
  // The folder's record follows those of its files and has a relative CDN path instead of a place.
  records.push_back({folder, join_path_string(sync_folder, folder), std::nullopt, relative_cdn_path(sync_folder, folder)});
  return records;
}

void on_notify_delete(const CloudNotice& notice) {
  const std::filesystem::path sync_folder = sync_root().value_or(std::filesystem::path());
  const std::filesystem::path path = notice.path;
  if (in_desktop_trash(sync_folder, path)) {
    // Emptying the desktop trash: the service's copies went to its own trash on the way in.
  } else if (notice.is_directory) {
    if (!is_self_change(path)) queue_pending_deletes(folder_delete_records(sync_folder, path));
  } else if (!is_self_change(path) && !is_delete_queued(path, local_clock()) && !take_back_editor_backup(notice)) {
    // A file with no known server entry has nothing to delete there, so nothing is queued.
    if (auto record = find_server_entry(notice))
      queue_pending_deletes({{path, join_path_string(sync_folder, path), record->place, std::nullopt}});
  }
  // The local deletion is acknowledged in every case; only the CDN side waits.
  if (platform::CloudFiles* cloud_files = engine_parts().cloud_files)
    (void)ack_cloud_operation(*cloud_files, notice, true);
}

void queue_pending_deletes(std::vector<PendingDelete> records) {
  if (records.empty()) return;
  for (const auto& record : records) mark_delete_queued(record.path, local_clock());
  {
    std::lock_guard lock(DELETE_QUEUE_LOCK);
    for (auto& record : records) DELETE_QUEUE.push_back(std::move(record));
  }
  {
    std::lock_guard lock(LAST_DELETE_QUEUED_LOCK);
    LAST_DELETE_QUEUED = local_clock().steady_now();
  }
  // Only the caller that turns the flag from false to true starts the loop.
  if (DELETE_GUARD_RUNNING.exchange(true)) return;
  // Without a thread the flag would keep every later deletion waiting for one that never runs.
  if (!start_local_thread(delete_guard_loop)) DELETE_GUARD_RUNNING.store(false);
}

// Trashes one queued file without waiting for the quiet time. False means that no record with a
// place was queued for the path, which includes one the loop has already taken.
Result<bool> trash_queued_delete_now(const std::filesystem::path& path) {
  std::optional<PendingDelete> record;
  {
    std::lock_guard lock(DELETE_QUEUE_LOCK);
    auto found = std::find_if(DELETE_QUEUE.begin(), DELETE_QUEUE.end(),
                              [&](const PendingDelete& queued) { return queued.place && queued.path == path; });
    if (found == DELETE_QUEUE.end()) return false;
    record = std::move(*found);
    // Removed under the same lock as the search, so the loop cannot take the record too.
    DELETE_QUEUE.erase(found);
  }
  mark_deleting(path, true);
  const Status trashed = trash_cdn_copies({*record->place});
  mark_deleting(path, false);
  if (!trashed) {
    // Queued again for the loop, which also restarts the quiet time.
    queue_pending_deletes({*record});
    return trashed.error();
  }
  // The name is taken again at once by the file renamed over it, which must be free to be
  // deleted in its turn.
  unmark_delete_queued(path);
  core::log_line(core::LogLevel::Ok, core::tr("Удалён в корзину CDN: {name}", {{"name", record->rel_path}}));
  return true;
}

bool delete_guard_running() { return DELETE_GUARD_RUNNING.load(); }

}  // namespace vt::sync
