#include "desktop/sync/mirror/editor_backup.h"

#include <mutex>
#include <optional>
#include <vector>

#include "desktop/core/i18n/i18n.h"
#include "desktop/core/log/log.h"
#include "desktop/core/settings/utf8.h"
#include "desktop/sync/engine_parts/engine_parts.h"
#include "desktop/sync/mirror/local_rename.h"
#include "desktop/sync/mirror/local_threads.h"
#include "desktop/sync/paths/paths.h"
#include "desktop/sync/tables/engine_flags.h"
#include "desktop/sync/tables/file_index.h"
#include "platform/cloud_files/cloud_files.h"

namespace vt::sync {
namespace {

using core::LogLevel;

struct Remembered {
  RenamedAway renamed;
  SteadyTime at;
};

std::mutex RENAMED_AWAY_LOCK;
std::vector<Remembered> RENAMED_AWAY;

// The remembered rename that left a file at `path`, taken out of the memory.
std::optional<RenamedAway> take_recent(const std::filesystem::path& path) {
  const SteadyTime now = local_clock().steady_now();
  std::lock_guard lock(RENAMED_AWAY_LOCK);
  std::erase_if(RENAMED_AWAY, [&](const Remembered& item) { return now - item.at > kEditorSaveWindow; });
  for (auto it = RENAMED_AWAY.rbegin(); it != RENAMED_AWAY.rend(); ++it) {
    if (!paths_equal(it->renamed.to, path)) continue;
    RenamedAway found = std::move(it->renamed);
    RENAMED_AWAY.erase(std::next(it).base());
    return found;
  }
  return std::nullopt;
}

// A new file the service does not know yet stands at the path: no folder, no placeholder (that
// would be another service file, or this one renamed back), no other indexed file.
bool new_file_stands(platform::CloudFiles& cloud_files, const std::filesystem::path& path, std::int64_t id) {
  auto found = cloud_files.get_file_attributes(path);
  if (!found || (found->file_attributes & platform::FILE_ATTRIBUTE_DIRECTORY)) return false;
  if (found->file_attributes & platform::FILE_ATTRIBUTE_REPARSE_POINT) return false;
  auto other = file_index_find_by_path(path);
  return !other || other->first == id;
}

std::string last_segment(const std::string& stored_name) {
  const auto slash = stored_name.rfind('/');
  return slash == std::string::npos ? stored_name : stored_name.substr(slash + 1);
}

}  // namespace

void note_renamed_away(RenamedAway renamed) {
  const SteadyTime now = local_clock().steady_now();
  std::lock_guard lock(RENAMED_AWAY_LOCK);
  std::erase_if(RENAMED_AWAY, [&](const Remembered& item) {
    return now - item.at > kEditorSaveWindow || item.renamed.id == renamed.id;
  });
  RENAMED_AWAY.push_back({std::move(renamed), now});
}

void forget_renamed_away() {
  std::lock_guard lock(RENAMED_AWAY_LOCK);
  RENAMED_AWAY.clear();
}

bool take_back_editor_backup(const CloudNotice& notice) {
  if (notice.is_directory) return false;
  const std::filesystem::path path = notice.path;
  auto renamed = take_recent(path);
  if (!renamed) return false;
  platform::CloudFiles* cloud_files = engine_parts().cloud_files;
  if (!cloud_files || !new_file_stands(*cloud_files, renamed->from, renamed->id)) return false;
  auto entry = file_index_get(renamed->id);
  if (!entry || !paths_equal(entry->path, path)) return false;

  const std::filesystem::path sync_folder = sync_root().value_or(std::filesystem::path());
  const std::string display = join_path_string(sync_folder, renamed->from);
  FileMove back;
  back.old_place = entry->target();
  back.new_domain = renamed->from_place.d;
  back.new_folder = renamed->from_place.f;
  back.new_file_name = renamed->from_place.s;
  back.new_service_name = last_segment(renamed->from_place.s);
  back.new_local_name = renamed->from_local_name;
  back.old_local_name = path.has_filename() ? core::valid_utf8(path.filename().string()) : std::string();
  back.display = join_path_string(sync_folder, path);
  auto moved = mirror_file_move(back, renamed->id);
  if (!moved) {
    core::log_line(LogLevel::Error, core::tr("Не удалось вернуть имя {name} на CDN: {error}",
                                             {{"name", display}, {"error", moved.error().message}}));
    return false;
  }
  // The version the file had before the save: the new content goes up as an edit of it, and a
  // version another device sent meanwhile makes that edit a conflict instead of replacing it.
  const MovedVersion version = moved_version(entry->etag, moved->etag);
  identity_cache_remove_ci(path);
  file_index_rename_entry(renamed->id, renamed->from, moved->place, version.etag);
  core::log_line(LogLevel::Info,
                 core::tr("Сохранено редактором через резервную копию, на CDN остаётся тот же файл: {name}",
                          {{"name", display}}));
  WAKE.store(true, std::memory_order_release);
  return true;
}

}  // namespace vt::sync
