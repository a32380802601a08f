/*
 * Moves files on the service to its trash, for batches of local deletes and for single copies left
 * over from an upload. Both ways go through trash_cdn_copies and differ in what follows: a batch
 * also keeps the index and the path marks in step and starts the clean-up of emptied folders,
 * while a single copy only gets its log line. When a batch fails, its files are dropped from the
 * index and a full listing is asked for to restore the true state.
 */
#include "desktop/sync/mirror/server_trash.h"

#include <set>

#include <nlohmann/json.hpp>

#include "desktop/core/i18n/i18n.h"
#include "desktop/core/log/log.h"
#include "desktop/core/settings/utf8.h"
#include "desktop/service/api/api_call.h"
#include "desktop/sync/activities/activities.h"
#include "desktop/sync/mirror/empty_folders.h"
#include "desktop/sync/mirror/local_threads.h"
#include "desktop/sync/mirror/service_moves.h"
#include "desktop/sync/paths/path_sets.h"
#include "desktop/sync/paths/paths.h"
#include "desktop/sync/tables/engine_flags.h"
#include "desktop/sync/tables/file_index.h"
#include "platform/cloud_files/cloud_files.h"

namespace vt::sync {
namespace {

// Up to five deleted files get a log line each; from the sixth on, one line gives the count.
constexpr std::size_t kLinesPerFile = 5;

using core::LogLevel;

// A file at the path again (an editor's save, a restore). A folder made there since
// does not stand for the deleted file, which must still go.
bool stands_again(platform::CloudFiles* cloud_files, const std::filesystem::path& path) {
  // Without a layer nothing can be looked up, and the file counts as gone.
  if (!cloud_files) return false;
  auto found = cloud_files->get_file_attributes(path);
  return found && !(found->file_attributes & platform::FILE_ATTRIBUTE_DIRECTORY);
}

// What file_index_remove_under does for each record, in one pass over the index: a batch of a
// thousand files would otherwise compare every entry a thousand times.
void forget_in_index(const std::vector<PendingDelete>& files) {
  // Two sets for two rules: an entry's own path is compared without regard to case, its parent
  // folders exactly and in normal form.
  std::set<std::string> lowered, exact;
  for (const auto& record : files) {
    lowered.insert(core::lower_case_full(record.path.native()));
    exact.insert(record.path.lexically_normal().string());
  }
  for (const auto& [id, entry] : file_index_copy()) {
    bool gone = lowered.count(core::lower_case_full(entry.path.native())) > 0;
    // Climbs from the entry to the root, so the cost is the entry's depth and not the number of
    // records. With a record for Sync/a, the entry Sync/a/b/c.txt is hit at the second step, after
    // Sync/a/b.
    for (auto up = entry.path.lexically_normal(); !gone && up.has_relative_path() && up != up.parent_path();) {
      up = up.parent_path();
      gone = exact.count(up.string()) > 0;
    }
    if (gone) (void)file_index_remove(id);
  }
}

// Each record must have its parts set, which trash_deleted_batch sees to. The parts demo-blog,
// posts, 2024, may give the subfolder 2024/may; with fewer than two parts there is nothing to
// clean up.
void start_folder_cleanups(const std::vector<PendingDelete>& folders) {
  for (const auto& record : folders) {
    const auto& parts = *record.parts;
    if (parts.size() == 2) {
      spawn_empty_folder_cleanup(parts[0], parts[1]);
    } else if (parts.size() > 2) {
      std::string subfolder;
      for (std::size_t i = 2; i < parts.size(); ++i) {
        if (!subfolder.empty()) subfolder += '/';
        subfolder += parts[i];
      }
      spawn_empty_subfolder_cleanup(subfolder, parts[0], parts[1]);
    }
  }
}

}  // namespace

// Sends the places in chunks and stops at the first chunk that fails. Earlier chunks are then
// already in the trash and later ones were not sent, so a failure does not mean that nothing was
// deleted. An empty list sends no request and succeeds.
Status trash_cdn_copies(const std::vector<Target>& places) {
  for (std::size_t start = 0; start < places.size(); start += kTrashChunk) {
    nlohmann::json urls = nlohmann::json::array();
    for (std::size_t i = start; i < places.size() && i < start + kTrashChunk; ++i) urls.push_back(raw_cdn_url(places[i]));
    auto reply = service::api_call("POST", "/trash", nlohmann::json{{"urls", std::move(urls)}});
    if (!reply) return reply.error();
    // A reply that is no object, or has no filled list of failures, counts as success for its
    // chunk.
    if (!reply->is_object()) continue;
    auto failed = reply->find("failed");
    if (failed == reply->end() || !failed->is_array() || failed->empty()) continue;
    // The count covers this chunk only, and the text is that of its first failure, or empty if it
    // has none.
    std::string error;
    const auto& first = failed->front();
    if (first.is_object()) {
      if (auto text = first.find("error"); text != first.end() && text->is_string()) error = text->get<std::string>();
    }
    return fail(core::tr("сервер не удалил файлов: {count}: {error}",
                         {{"count", std::to_string(failed->size())}, {"error", error}}),
                FailureKind::Refused);
  }
  return ok();
}

// A record with a place is a file, one with only parts is a folder, and one with neither is
// dropped. The batch is taken by value because its records are moved into the two lists.
void trash_deleted_batch(std::vector<PendingDelete> batch, platform::CloudFiles* cloud_files) {
  std::vector<PendingDelete> files, folders;
  for (auto& record : batch) {
    if (record.place) {
      if (stands_again(cloud_files, record.path)) continue;
      files.push_back(std::move(record));
    } else if (record.parts) {
      folders.push_back(std::move(record));
    }
  }
  // With no file left to delete there is no request and no activity, only the folder clean-ups.
  if (files.empty()) return start_folder_cleanups(folders);

  std::vector<Target> places;
  places.reserve(files.size());
  for (const auto& record : files) places.push_back(*record.place);
  const std::uint64_t activity = activity_begin("delete", files.front().rel_path, 0);
  for (const auto& record : files) mark_deleting(record.path, true);
  const Status trashed = trash_cdn_copies(places);
  if (trashed) {
    forget_in_index(files);
    // The queued mark is set before the deleting mark is cleared, so no path is without a mark in
    // between.
    for (const auto& record : files) mark_delete_queued(record.path, local_clock());
  }
  for (const auto& record : files) mark_deleting(record.path, false);
  activity_end(activity);

  if (!trashed) {
    core::log_line(LogLevel::Error, core::tr("Не удалось удалить на CDN файлов: {count}: {error}",
                                             {{"count", std::to_string(files.size())},
                                              {"error", trashed.error().message}}));
    // The service still has the files: the full listing brings them back, which it could not
    // while their queued marks kept the feed away for half a minute.
    forget_in_index(files);
    for (const auto& record : files) unmark_delete_queued(record.path);
    // The reset is stored before the wake, so a thread that sees the wake with an acquiring read
    // also sees the reset.
    CURSOR_RESET.store(true);
    WAKE.store(true, std::memory_order_release);
    // The folder clean-ups are left out, as the folders may still hold files on the service.
    return;
  }
  if (files.size() <= kLinesPerFile) {
    for (const auto& record : files)
      core::log_line(LogLevel::Ok, core::tr("Удалён в корзину CDN: {name}", {{"name", record.rel_path}}));
  } else {
    core::log_line(LogLevel::Ok,
                   core::tr("Удалено в корзину CDN файлов: {count}", {{"count", std::to_string(files.size())}}));
  }
  start_folder_cleanups(folders);
}

// The reason is a finished, translated phrase that opens the log line. Index and marks are left
// alone, and a failure ends in the log without another try.
void report_trash_result(const std::filesystem::path& sync_folder, const std::filesystem::path& path,
                         const Target& place, const std::string& reason) {
  const std::string name = join_path_string(sync_folder, path);
  const Status trashed = trash_cdn_copies({place});
  if (trashed) {
    core::log_line(LogLevel::Ok,
                   core::tr("{reason}, копия на CDN убрана в корзину: {name}", {{"reason", reason}, {"name", name}}));
  } else {
    core::log_line(LogLevel::Error, core::tr("{reason}, но убрать копию на CDN не удалось: {name}: {error}",
                                             {{"reason", reason}, {"name", name}, {"error", trashed.error().message}}));
  }
}

}  // namespace vt::sync
