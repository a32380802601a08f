/*
 * Tells whether a path lies in the file manager's trash and brings files from there back out of
 * the service's trash. A restore collects service ids, from the placeholders of a folder or from
 * the identity of a single file, and sends them in one request. On success it asks for a full
 * listing or puts the file's index entry back, and then wakes the engine. A failed request is
 * logged and changes neither the index nor the flags.
 */
#include "desktop/sync/mirror/desktop_trash.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/core/i18n/i18n.h"
#include "desktop/core/log/log.h"
#include "desktop/service/api/api_call.h"
#include "desktop/sync/engine_parts/engine_parts.h"
#include "desktop/sync/paths/paths.h"
#include "desktop/sync/tables/engine_flags.h"
#include "desktop/sync/tables/file_index.h"
#include "desktop/sync/tables/identity.h"
#include "platform/cloud_files/cloud_files.h"

namespace vt::sync {
namespace {

using core::LogLevel;

// The dash is part of the test: ".Trash-1000" matches, ".Trashcan" does not.
bool is_trash_name(const std::string& name) { return name == ".Trash" || name.starts_with(".Trash-"); }

// The ids of the service files that the placeholders under `folder` stand for.
void collect_ids(platform::CloudFiles& cloud_files, const std::filesystem::path& folder, std::set<std::int64_t>& ids) {
  auto listed = cloud_files.list_placeholders(folder);
  // A folder that cannot be listed adds no ids; those found elsewhere are still restored.
  if (!listed) return;
  for (const auto& item : *listed) {
    // Folders are entered before the placeholder test, so one that is no placeholder itself is
    // searched too.
    if (item.data.file_attributes & platform::FILE_ATTRIBUTE_DIRECTORY) {
      collect_ids(cloud_files, folder / item.data.name, ids);
      continue;
    }
    if (!item.is_placeholder) continue;
    if (auto identity = parse_identity(item.file_identity); identity && identity->i > 0) ids.insert(identity->i);
  }
}

}  // namespace

bool in_desktop_trash(const std::filesystem::path& sync_folder, const std::filesystem::path& path) {
  // Only the first part below the sync folder counts: ".Trash-1000/files/a.txt" is in the trash,
  // "demo-site/.Trash/a.txt" is not.
  if (sync_folder.empty() || !path_is_under(path, sync_folder) || paths_equal(path, sync_folder)) return false;
  const auto relative = path.lexically_relative(sync_folder);
  return !relative.empty() && is_trash_name(relative.begin()->string());
}

void restore_from_service_trash(const CloudNotice& notice) {
  std::set<std::int64_t> ids;
  if (notice.is_directory) {
    if (platform::CloudFiles* cloud_files = engine_parts().cloud_files) collect_ids(*cloud_files, notice.path, ids);
  } else if (auto identity = parse_identity(notice.identity); identity && identity->i > 0) {
    ids.insert(identity->i);
  }
  // Without an id there is nothing to ask for, so local files the service never knew cause no
  // request.
  if (ids.empty()) return;
  auto reply = service::api_call("POST", "/trash/restore", nlohmann::json{{"ids", std::vector<std::int64_t>(ids.begin(), ids.end())}});
  const std::string name = join_path_string(sync_root().value_or(std::filesystem::path()), notice.path);
  if (!reply) {
    core::log_line(LogLevel::Error, core::tr("Не удалось вернуть {name} из корзины CDN: {error}",
                                             {{"name", name}, {"error", reply.error().message}}));
    return;
  }
  if (reply->is_object()) {
    // An empty list is no error, it only leaves out the log line; the steps below run all the
    // same.
    auto restored = reply->find("restored");
    if (restored != reply->end() && restored->is_array() && !restored->empty())
      core::log_line(LogLevel::Ok, core::tr("Возвращён из корзины CDN: {name}", {{"name", name}}));
  }
  // The files come back in the feed, which the records of a folder's files wait for; a file's
  // record is put back at once from its placeholder, so that its rename back follows it as any
  // other's and a read of it fetches the version it stands for.
  if (notice.is_directory) {
    CURSOR_RESET.store(true);
  } else if (auto identity = parse_identity(notice.identity); identity && identity->i > 0 && !file_index_get(identity->i)) {
    // If the placeholder cannot be read, the entry is still made, with size 0 and no etag.
    std::int64_t size = 0;
    std::optional<std::string> etag;
    if (platform::CloudFiles* cloud_files = engine_parts().cloud_files) {
      if (auto found = cloud_files->get_file_attributes(notice.path)) size = found->file_size;
      if (auto state = cloud_files->get_sync_state(notice.path); state && !state->base_etag.empty()) etag = state->base_etag;
    }
    file_index_put(identity->i, FileEntry{notice.path, identity->d, identity->f, identity->s, std::nullopt, etag, size});
  }
  // Set last, after the entry or the listing flag, so that a thread woken by it finds them in
  // place.
  WAKE.store(true, std::memory_order_release);
}

}  // namespace vt::sync
