/*
 * Answers the platform's notice of a rename in the sync folder by finding out where the item goes
 * and making the service follow first. mirror_local_rename lets the program's own changes through,
 * treats a move out of the folder or into its trash as a delete, and hands other renames to
 * mirror_folder_rename or mirror_file_rename. For a file the order is fixed: free the target name,
 * move it on the service, acknowledge, and only then update the index, the identity cache and the
 * placeholder. Folder renames share acknowledge, base_version and moved_version, so a change to
 * those reaches both.
 */
#include "desktop/sync/mirror/local_rename.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "desktop/core/i18n/i18n.h"
#include "desktop/core/log/log.h"
#include "desktop/core/settings/utf8.h"
#include "desktop/service/api/api_call.h"
#include "desktop/sync/activities/activities.h"
#include "desktop/sync/engine_parts/engine_parts.h"
#include "desktop/sync/mirror/delete_guard.h"
#include "desktop/sync/mirror/desktop_trash.h"
#include "desktop/sync/mirror/editor_backup.h"
#include "desktop/sync/mirror/folder_rename.h"
#include "desktop/sync/mirror/local_threads.h"
#include "desktop/sync/mirror/rename_remark.h"
#include "desktop/sync/mirror/service_moves.h"
#include "desktop/sync/paths/path_sets.h"
#include "desktop/sync/paths/paths.h"
#include "desktop/sync/tables/engine_flags.h"
#include "desktop/sync/tables/file_index.h"
#include "desktop/sync/tables/local_helpers.h"
#include "platform/cloud_files/cloud_files.h"

namespace vt::sync {
namespace {

using core::LogLevel;

std::string last_segment(const std::string& stored_name) {
  const auto slash = stored_name.rfind('/');
  return slash == std::string::npos ? stored_name : stored_name.substr(slash + 1);
}

// Another indexed file at the new place whose name differs at most in letter case.
std::optional<std::pair<std::int64_t, FileEntry>> name_taken(std::int64_t id, const Target& place) {
  // Photo.PNG and photo.png count as the same name here. The search is in the index alone, and the
  // entry found is handed out whole so that it can be put back later.
  const std::string wanted = core::lower_case_full(place.s);
  for (auto& [other, entry] : file_index_copy()) {
    if (other == id || entry.domain != place.d || entry.folder != place.f) continue;
    if (core::lower_case_full(entry.stored_name) == wanted) return std::pair{other, std::move(entry)};
  }
  return std::nullopt;
}

// A file renamed over another (`mv -f`): the one it replaces was reported deleted just before
// and waits in the delete queue; it goes to the trash first, so that its place is free.
Result<bool> name_freed(const std::pair<std::int64_t, FileEntry>& taken) {
  // Only a file already waiting to be deleted may give way; false leaves it a real conflict for
  // the caller. The index entry goes only after the trash took the file, so an error leaves it in
  // place.
  if (!is_delete_queued(taken.second.path, local_clock())) return false;
  auto trashed = trash_queued_delete_now(taken.second.path);
  if (trashed && *trashed) (void)file_index_remove(taken.first);
  return trashed;
}

void left_the_folder(const CloudNotice& notice, const std::filesystem::path& sync_folder, const std::string& display) {
  const std::filesystem::path path = notice.path;
  if (is_delete_queued(path, local_clock())) {
    (void)acknowledge(notice, true);
    return;
  }
  std::vector<PendingDelete> records;
  if (notice.is_directory) {
    records = folder_delete_records(sync_folder, path);
  } else if (auto record = find_server_entry(notice)) {
    records.push_back({path, display, record->place, std::nullopt});
  }
  queue_pending_deletes(std::move(records));
  (void)acknowledge(notice, true);
}

void mirror_file_rename(const CloudNotice& notice, const std::filesystem::path& sync_folder,
                        const std::filesystem::path& target, const std::string& display) {
  const std::filesystem::path path = notice.path;
  const auto parts = relative_cdn_path(sync_folder, target);
  if (!meets_file_place_rules(parts)) {
    core::log_line(LogLevel::Warn,
                   core::tr("Файл можно переместить только в папку внутри домена с латинским именем: {name}",
                            {{"name", display}}));
    (void)acknowledge(notice, false);
    return;
  }
  auto record = find_server_entry(notice);
  if (!record) {
    (void)acknowledge(notice, true);
    return;
  }
  const std::string target_display = join_path_string(sync_folder, target);
  const RenameBasis basis = rename_basis(path);

  FileMove move;
  move.old_place = record->place;
  move.new_domain = parts[0];
  move.new_folder = parts[1];
  move.new_local_name = parts.back();
  move.old_local_name = path.has_filename() ? core::valid_utf8(path.filename().string()) : std::string();
  // A file that only changes folder keeps its stored name, which may differ from the local one:
  // A.png stored as a-1.png stays a-1.png. A changed local name becomes the stored name too.
  move.new_service_name =
      move.new_local_name != move.old_local_name ? move.new_local_name : last_segment(record->place.s);
  // For demo-site/photos/2024/b.png the loop takes 2024 alone, giving 2024/ and then 2024/b.png;
  // domain, folder and the file's own name are left out.
  for (std::size_t i = 2; i + 1 < parts.size(); ++i) move.new_file_name += parts[i] + "/";
  move.new_file_name += move.new_service_name;
  move.display = display;

  const std::optional<std::string> base = base_version(path, record->id);
  const std::uint64_t activity = activity_begin("rename", display + " → " + target_display, 0);
  auto taken = name_taken(record->id, {move.new_domain, move.new_folder, move.new_file_name});
  std::optional<std::pair<std::int64_t, FileEntry>> replaced;
  if (taken) {
    auto freed = name_freed(*taken);
    if (!freed) {
      activity_end(activity);
      core::log_line(LogLevel::Error, core::tr("Не удалось переименовать {name}: {error}",
                                               {{"name", display}, {"error", freed.error().message}}));
      (void)acknowledge(notice, false);
      return;
    }
    // Emptying taken skips the conflict below; the removed entry is kept in replaced until the
    // move has succeeded.
    if (*freed) replaced = std::exchange(taken, std::nullopt);
  }
  if (taken) {
    activity_end(activity);
    core::log_line(LogLevel::Warn, core::tr("На CDN в {folder} уже есть файл {file}, переименование отменено",
                                            {{"folder", move.new_domain + "/" + move.new_folder},
                                             {"file", move.new_file_name}}));
    (void)acknowledge(notice, false);
    return;
  }
  auto moved = mirror_file_move(move, record->id);
  activity_end(activity);
  if (!moved && replaced) {
    // The rename is refused and the replaced file stays in the folder: it comes back from the
    // trash too.
    (void)service::api_call("POST", "/trash/restore", nlohmann::json{{"ids", {replaced->first}}});
    file_index_put(replaced->first, std::move(replaced->second));
  }
  if (!moved) {
    core::log_line(LogLevel::Error, core::tr("Не удалось переименовать {name}: {error}",
                                             {{"name", display}, {"error", moved.error().message}}));
    (void)acknowledge(notice, false);
    return;
  }
  // The records follow the file only once the platform took the answer: had they moved first, a
  // rename that then did not happen would leave later edits going to the old place.
  if (!acknowledge(notice, true)) {
    // The file has moved on the service but not surely here; a full listing settles it, with the
    // records untouched.
    CURSOR_RESET.store(true);
    WAKE.store(true, std::memory_order_release);
    return;
  }
  const MovedVersion version = moved_version(base, moved->etag);
  // Without a service id there is no index key, so just the identity cache can follow. With one,
  // the index takes over and the old cached identity is dropped.
  if (moved->id < 1) {
    identity_cache_move(path, target, moved->place);
  } else {
    identity_cache_remove_ci(path);
    file_index_rename_entry(moved->id, target, moved->place, version.etag);
  }
  if (version.own_echo) note_own_server_change(target);
  if (moved->id >= 1) note_renamed_away({moved->id, path, record->place, move.old_local_name, target});
  core::log_line(LogLevel::Ok,
                 core::tr("Переименован на CDN: {from} → {to}", {{"from", display}, {"to", target_display}}));
  // The version goes along only when it is this rename's own. When the service holds content
  // changed elsewhere, the placeholder keeps its state instead of being marked in sync.
  spawn_rename_remark(target, identity_blob(moved->place, moved->id), version.own_echo ? version.etag : std::nullopt,
                      basis, version.changed_on_service ? RemarkSync::KeepState : RemarkSync::MarkInSync);
  WAKE.store(true, std::memory_order_release);
}

}  // namespace

// Decides whose version the reply names. Base v1 and reply v2 mean the content changed on the
// service meanwhile: v1 is kept and the feed's change is not taken for an echo. Equal versions, or
// a reply with no base to compare, count as this rename's own.
MovedVersion moved_version(const std::optional<std::string>& base, const std::optional<std::string>& reply) {
  if (reply && base && *reply != *base) return {base, false, true};
  if (reply) return {reply, true, false};
  // The reply named no version: the feed's own comparison of versions tells, where there is one.
  return {std::nullopt, !base, false};
}

// The platform's sync state for the path comes first, and a missing or empty version there falls
// back to the index entry of the id. It has to be asked before the rename, while the file is still
// found under its old path.
std::optional<std::string> base_version(const std::filesystem::path& path, std::int64_t id) {
  if (platform::CloudFiles* cloud_files = engine_parts().cloud_files) {
    if (auto state = cloud_files->get_sync_state(path); state && !state->base_etag.empty()) return state->base_etag;
  }
  if (auto entry = file_index_get(id)) return entry->etag;
  return std::nullopt;
}

bool acknowledge(const CloudNotice& notice, bool accept) {
  platform::CloudFiles* cloud_files = engine_parts().cloud_files;
  return cloud_files && ack_cloud_operation(*cloud_files, notice, accept);
}

// Up to two requests: the move to the new place, then the new local name for the service's list.
// The second is left out when the local name is unchanged or the move already gave the file that
// name. If either fails, the caller gets its error.
Result<FileMoved> mirror_file_move(const FileMove& move, std::int64_t id) {
  FileMoved out{move.old_place, id, std::nullopt};
  bool named_by_service = false;
  const Target asked{move.new_domain, move.new_folder, move.new_file_name};
  // A.png stored as a-1.png and renamed to a-1.png already has its place; only the name in the
  // list is sent.
  if (asked != move.old_place) {
    auto moved = move_on_service(move.old_place, asked);
    if (!moved) return moved.error();
    out.place = moved->place;
    if (moved->id) {
      out.id = *moved->id;
      named_by_service = move.new_service_name == move.new_local_name;
    }
    if (moved->etag) out.etag = moved->etag;
  }
  if (move.old_local_name == move.new_local_name || named_by_service) return out;
  // The name request addresses the file by id; without one the move still counts as done.
  if (out.id < 1) {
    core::log_line(LogLevel::Warn,
                   core::tr("{name}: сервер не сообщил номер файла, имя в списке CDN обновится после проверки",
                            {{"name", move.display}}));
    return out;
  }
  auto renamed = service::api_call("POST", "/sync/rename", nlohmann::json{{"id", out.id}, {"name", move.new_local_name}});
  if (!renamed) return renamed.error();
  const auto etag = nlohmann::json::json_pointer("/file/etag");
  if (renamed->is_object() && renamed->contains(etag) && renamed->at(etag).is_string())
    out.etag = renamed->at(etag).get<std::string>();
  return out;
}

void identity_cache_move(const std::filesystem::path& from, const std::filesystem::path& to, const Target& place) {
  // Removed first: should both paths share a key, the other order would drop the new entry.
  identity_cache_remove_ci(from);
  identity_cache_put(to, place);
}

void file_index_rename_entry(std::int64_t id, const std::filesystem::path& path, const Target& place,
                             const std::optional<std::string>& etag) {
  // An entry already there keeps its other fields, and its version too when none is given.
  if (auto entry = file_index_get(id)) {
    entry->path = path;
    entry->domain = place.d;
    entry->folder = place.f;
    entry->stored_name = place.s;
    if (etag) entry->etag = etag;
    file_index_put(id, std::move(*entry));
    return;
  }
  std::int64_t size = 0;
  if (platform::CloudFiles* cloud_files = engine_parts().cloud_files) {
    if (auto found = cloud_files->get_file_attributes(path)) size = found->file_size;
  }
  file_index_put(id, FileEntry{path, place.d, place.f, place.s, std::nullopt, etag, size});
}

void mirror_local_rename(const CloudNotice& notice) {
  const std::filesystem::path sync_folder = sync_root().value_or(std::filesystem::path());
  const std::filesystem::path path = notice.path;
  const std::string display = join_path_string(sync_folder, path);
  if (is_self_change(path)) {
    (void)acknowledge(notice, true);
    return;
  }
  const std::filesystem::path target = notice.target.value_or(std::string());
  const bool stays_inside = notice.target_in_scope && !sync_folder.empty() && !target.empty() &&
                            path_is_under(target, sync_folder) && !paths_equal(target, sync_folder);
  if (!stays_inside) return left_the_folder(notice, sync_folder, display);
  const bool from_trash = in_desktop_trash(sync_folder, path);
  const bool to_trash = in_desktop_trash(sync_folder, target);
  if (from_trash && to_trash) {
    (void)acknowledge(notice, true);
    return;
  }
  // Has to follow the test above, or a move within the trash would be taken for a new delete.
  if (to_trash) return left_the_folder(notice, sync_folder, display);
  // The file has to leave the service's trash before its move can be mirrored. For a folder the
  // restore is all that is done.
  if (from_trash) {
    restore_from_service_trash(notice);
    if (notice.is_directory) {
      (void)acknowledge(notice, true);
      return;
    }
    // A file's records and its place on the service follow as after any rename.
  }
  if (notice.is_directory) return mirror_folder_rename(notice, sync_folder, target, display);
  mirror_file_rename(notice, sync_folder, target, display);
}

}  // namespace vt::sync
