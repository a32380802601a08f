/*
 * Carries a folder's rename or move over to the service while the platform waits for an answer,
 * then brings the file index along. mirror_folder_rename chooses the kind of move from the two
 * paths, records the indexed files under the folder, refuses places the service would not take,
 * and sends the requests. Index entries are rewritten and placeholders marked again only after a
 * successful answer has been taken. A move that stopped part way, or an answer the platform did
 * not take, leaves the index as it was and raises CURSOR_RESET and WAKE for a full listing.
 */
#include "desktop/sync/mirror/folder_rename.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/core/i18n/i18n.h"
#include "desktop/core/log/log.h"
#include "desktop/service/api/api_call.h"
#include "desktop/sync/activities/activities.h"
#include "desktop/sync/mirror/empty_folders.h"
#include "desktop/sync/mirror/local_rename.h"
#include "desktop/sync/mirror/local_threads.h"
#include "desktop/sync/mirror/rename_remark.h"
#include "desktop/sync/mirror/service_moves.h"
#include "desktop/sync/paths/path_sets.h"
#include "desktop/sync/paths/paths.h"
#include "desktop/sync/tables/engine_flags.h"
#include "desktop/sync/tables/file_index.h"
#include "desktop/sync/tables/local_helpers.h"

namespace vt::sync {
namespace {

using core::LogLevel;

// Counted on the target's whole path: domain, folder and at most eight subfolders, which is the 8
// the refusal names.
constexpr std::size_t kMostFolderParts = 10;
// Consulted only when files are moved into such a folder; a rename of a whole folder goes by
// is_valid_cdn_folder_name alone.
constexpr std::string_view kSystemFolders[] = {"js", "css", "img", "docs", "audio", "files", "fonts", "video"};

std::atomic<std::int64_t> FOLDER_MOVE_BUDGET_MS{0};

std::chrono::milliseconds folder_move_budget() {
  const std::int64_t ms = FOLDER_MOVE_BUDGET_MS.load();
  return ms > 0 ? std::chrono::milliseconds(ms) : std::chrono::milliseconds(kFolderMoveBudget);
}

bool is_system_folder(std::string_view name) {
  return std::find(std::begin(kSystemFolders), std::end(kSystemFolders), name) != std::end(kSystemFolders);
}

// Where one file ended up on the service, held back until the platform has taken the answer. etag
// stays empty for the two folder requests, whose replies are not read for versions.
struct MovedFile {
  std::int64_t id = 0;
  Target place;
  std::optional<std::string> etag;
  RenameBasis basis;
};

enum class Kind { FolderRename, SubfolderRename, FileByFile };

std::string folder_route(const std::string& domain, const std::string& folder) {
  return "/folders/" + percent_encode_query(domain) + "/" + percent_encode_query(folder);
}

void refuse(const CloudNotice& notice, LogLevel level, const std::string& text) {
  core::log_line(level, text);
  (void)acknowledge(notice, false);
}

}  // namespace

void set_folder_move_budget(std::chrono::milliseconds budget) { FOLDER_MOVE_BUDGET_MS.store(budget.count()); }

void mirror_folder_rename(const CloudNotice& notice, const std::filesystem::path& sync_folder,
                          const std::filesystem::path& target, const std::string& display) {
  const std::filesystem::path old_path = notice.path;
  const auto old_parts = relative_cdn_path(sync_folder, old_path);
  const auto new_parts = relative_cdn_path(sync_folder, target);
  // Both paths need a domain and a folder; this also guards the [0] and [1] reads below.
  if (old_parts.size() < 2 || new_parts.size() < 2)
    return refuse(notice, LogLevel::Warn,
                  core::tr("Переименовывать и переносить можно только папки внутри домена: {name}", {{"name", display}}));

  const std::string &old_domain = old_parts[0], &old_folder = old_parts[1];
  const std::string &new_domain = new_parts[0], &new_folder = new_parts[1];
  const std::string old_sub = joined_names(old_parts, 2), new_sub = joined_names(new_parts, 2);
  // The single requests fit only renames in place: photos to pics within one domain, or
  // photos/2024 to photos/archive within one folder. Moving photos/2024 up to a folder of its own
  // changes the depth, so it goes file by file.
  Kind kind = Kind::FileByFile;
  if (old_domain == new_domain && old_parts.size() == 2 && new_parts.size() == 2) {
    kind = Kind::FolderRename;
  } else if (old_domain == new_domain && old_folder == new_folder && !old_sub.empty() && !new_sub.empty()) {
    kind = Kind::SubfolderRename;
  }

  std::vector<std::pair<std::int64_t, FileEntry>> known;
  for (auto& [id, entry] : file_index_copy())
    if (path_is_under(entry.path, old_path)) known.emplace_back(id, std::move(entry));
  // Taken before the service moves anything: what each file was (in sync, its content version),
  // and the version the service held, since its replies name its newest versions.
  std::map<std::int64_t, RenameBasis> rename_bases;
  std::map<std::int64_t, std::optional<std::string>> base_versions;
  for (const auto& [id, entry] : known) {
    rename_bases[id] = rename_basis(entry.path);
    base_versions[id] = base_version(entry.path, id);
  }

  // With no indexed file below it the folder goes ahead whatever its name or depth, as those
  // checks come later. A subfolder's rename is still passed on, but its outcome does not affect
  // the answer.
  if (known.empty()) {
    if (kind == Kind::SubfolderRename)
      (void)service::api_call("POST", folder_route(old_domain, old_folder) + "/subfolders/rename",
                              nlohmann::json{{"new_path", new_sub}, {"path", old_sub}});
    (void)acknowledge(notice, true);
    return;
  }
  if (new_parts.size() > kMostFolderParts)
    return refuse(notice, LogLevel::Warn,
                  core::tr("Слишком глубокая вложенность: не больше {count} подпапок", {{"count", "8"}}));
  const bool folder_fits = is_valid_cdn_folder_name(new_folder) ||
                           (kind != Kind::FolderRename && is_system_folder(new_folder));
  if (!folder_fits)
    return refuse(notice, LogLevel::Warn,
                  core::tr("Папка «{folder}» не подходит для CDN: только латиница в нижнем регистре, цифры, «-» и «_»",
                           {{"folder", new_folder}}));

  const std::string target_display = join_path_string(sync_folder, target);
  const std::uint64_t activity = activity_begin("rename", display + " → " + target_display, 0);
  std::vector<MovedFile> moved;
  std::optional<std::string> error;

  if (kind == Kind::FolderRename) {
    // The old name is held to the same rule: img fails it, so the service is not asked. The
    // activity has begun by now and must be ended on this way out too.
    if (!is_valid_cdn_folder_name(old_folder)) {
      activity_end(activity);
      return refuse(notice, LogLevel::Warn,
                    core::tr("Системную папку «{folder}» переименовать нельзя, только свою: {name}",
                             {{"folder", old_folder}, {"name", display}}));
    }
    auto reply = service::api_call("POST", folder_route(old_domain, old_folder) + "/rename",
                                   nlohmann::json{{"new_name", new_folder}});
    if (!reply) {
      error = reply.error().message;
    } else {
      // Stored names are relative to the folder, so 2024/b.png stays as it is and just the folder
      // part of the place changes.
      for (const auto& [id, entry] : known) moved.push_back({id, {new_domain, new_folder, entry.stored_name}, {}, rename_bases[id]});
    }
  } else if (kind == Kind::SubfolderRename) {
    auto reply = service::api_call("POST", folder_route(old_domain, old_folder) + "/subfolders/rename",
                                   nlohmann::json{{"new_path", new_sub}, {"path", old_sub}});
    if (!reply) {
      error = reply.error().message;
    } else {
      // The service may settle on another path than the one asked for; the asked one serves when
      // the reply has no path string.
      std::string given = new_sub;
      if (reply->is_object()) {
        if (auto path = reply->find("path"); path != reply->end() && path->is_string()) given = path->get<std::string>();
      }
      const std::string prefix = old_sub + "/";
      for (const auto& [id, entry] : known) {
        std::string stored = entry.stored_name;
        // With old_sub 2024 and archive given, 2024/jan/a.png loses the five characters of 2024/
        // and becomes archive/jan/a.png.
        if (stored.starts_with(prefix)) stored = given + "/" + stored.substr(prefix.size());
        moved.push_back({id, {new_domain, new_folder, stored}, {}, rename_bases[id]});
      }
    }
  } else {
    // Every request here keeps the platform waiting; the rest is left for a full listing once
    // the budget is spent, before the platform gives up on the answer.
    const SteadyTime deadline = local_clock().steady_now() + folder_move_budget();
    for (const auto& [id, entry] : known) {
      std::string failure;
      if (local_clock().steady_now() >= deadline) {
        failure = core::tr("время ожидания истекло");
      } else {
        // Directories come from the local path, the last name from the stored one: A.png stored as
        // a-1.png and moved to pics/old is asked for as old/a-1.png.
        const auto inside = relative_cdn_path(old_path, entry.path);
        std::vector<std::string> names;
        if (!new_sub.empty()) names.push_back(new_sub);
        for (std::size_t i = 0; i + 1 < inside.size(); ++i) names.push_back(inside[i]);
        const auto slash = entry.stored_name.rfind('/');
        names.push_back(slash == std::string::npos ? entry.stored_name : entry.stored_name.substr(slash + 1));
        const Target asked{new_domain, new_folder, joined_names(names, 0)};
        auto reply = move_on_service(entry.target(), asked);
        if (reply) {
          moved.push_back({id, reply->place, reply->etag, rename_bases[id]});
          continue;
        }
        failure = reply.error().message;
      }
      // Files already moved are not moved back. The index still has their old places, so a full
      // listing has to find them; with none moved there is nothing to find.
      if (!moved.empty()) {
        CURSOR_RESET.store(true);
        WAKE.store(true, std::memory_order_release);
      }
      error = core::tr("перенесено файлов: {done} из {total}, дальше ошибка: {error}",
                       {{"done", std::to_string(moved.size())},
                        {"total", std::to_string(known.size())},
                        {"error", failure}});
      moved.clear();
      break;
    }
  }
  activity_end(activity);
  if (error)
    return refuse(notice, LogLevel::Error,
                  core::tr("Не удалось перенести папку {name}: {error}", {{"name", display}, {"error", *error}}));

  // As for a file: the records follow only once the platform took the answer.
  if (!acknowledge(notice, true)) {
    CURSOR_RESET.store(true);
    WAKE.store(true, std::memory_order_release);
    return;
  }
  for (const auto& file : moved) {
    // Read again, as the entry may have changed or gone during the requests; a vanished one is not
    // put back.
    auto entry = file_index_get(file.id);
    if (!entry) continue;
    const std::filesystem::path new_path = target / entry->path.lexically_relative(old_path);
    entry->path = new_path;
    entry->domain = file.place.d;
    entry->folder = file.place.f;
    entry->stored_name = file.place.s;
    // For the folder requests file.etag is empty, so the entry keeps its version and is noted as
    // an own change only if no base version was known.
    const MovedVersion version = moved_version(base_versions[file.id], file.etag);
    if (version.etag) entry->etag = version.etag;
    file_index_put(file.id, std::move(*entry));
    if (version.own_echo) note_own_server_change(new_path);
    spawn_rename_remark(new_path, identity_blob(file.place, file.id), version.own_echo ? version.etag : std::nullopt,
                        file.basis, version.changed_on_service ? RemarkSync::KeepState : RemarkSync::MarkInSync);
  }
  core::log_line(LogLevel::Ok, core::tr("Папка перенесена на CDN: {from} → {to} (файлов: {count})",
                                        {{"from", display}, {"to", target_display}, {"count", std::to_string(known.size())}}));
  // The two folder requests take the folder itself along; a move file by file leaves it behind on
  // the service. This comes after the index update, because the cleanup looks there for remaining
  // files.
  if (kind == Kind::FileByFile && old_parts.size() == 2) spawn_empty_folder_cleanup(old_domain, old_folder);
  WAKE.store(true, std::memory_order_release);
}

}  // namespace vt::sync
