#include "desktop/sync/server_to_folder/apply_changes.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <span>
#include <vector>

#include "desktop/core/i18n/i18n.h"
#include "desktop/core/log/log.h"
#include "desktop/sync/activities/format_size.h"
#include "desktop/sync/paths/path_sets.h"
#include "desktop/sync/paths/paths.h"
#include "desktop/sync/server_to_folder/hydrate.h"
#include "desktop/sync/server_to_folder/placeholder_ops.h"
#include "desktop/sync/tables/file_index.h"
#include "desktop/sync/tables/identity.h"
#include "desktop/upload/exclusions/exclusions.h"
#include "platform/cloud_files/cf_errors.h"
#include "platform/cloud_files/cloud_files.h"

namespace vt::sync {
namespace {

using namespace platform;
using core::LogLevel;
using core::tr;

bool local_edit_pending(const std::filesystem::path& path) {
  for (const auto& [edited, change] : local_edits_copy())
    if (paths_equal_ci(edited, path)) return true;
  return false;
}

bool same_version(const FileEntry& entry, const Change& change) {
  if (entry.etag && change.etag) return *entry.etag == *change.etag;
  return entry.size == change.size && entry.updated_at == change.updated_at;
}

FileEntry entry_of(const std::filesystem::path& path, const Change& change) {
  return FileEntry{path, change.domain, change.folder.value_or(""), change.stored_name,
                   change.updated_at, change.etag, change.size};
}

bool exists(CloudFiles& cloud_files, const std::filesystem::path& path) {
  return cloud_files.get_file_attributes(path).has_value();
}

// The target's other name when its path belongs to another file: "report (77).pdf".
// Shortened before the id where the name would pass 255 bytes, so that the other name can be made.
std::filesystem::path name_with_id(const std::filesystem::path& target, std::int64_t id) {
  const std::string name = target.filename().string();
  const auto [stem, extension] = split_extension(name);
  return target.parent_path() / fit_name_length(stem, " (" + std::to_string(id) + ")" + std::string(extension));
}

// Files of the service that could not be shown: each is reported once, not at every listing.
std::mutex UNSHOWN_LOCK;
std::set<std::int64_t> UNSHOWN;

bool first_report(std::int64_t id) {
  std::lock_guard lock(UNSHOWN_LOCK);
  return UNSHOWN.insert(id).second;
}

bool is_folder(CloudFiles& cloud_files, const std::filesystem::path& path) {
  auto found = cloud_files.get_file_attributes(path);
  return found && (found->file_attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool occupied_by_other(const PullContext& pull, const std::filesystem::path& path, std::int64_t id) {
  auto found = pull.occupied.find(std::string_view(path.native()));
  return found != pull.occupied.end() && found->second != id;
}

void forget_occupied(PullContext& pull, const std::filesystem::path& path, std::int64_t id) {
  auto found = pull.occupied.find(std::string_view(path.native()));
  if (found != pull.occupied.end() && found->second == id) pull.occupied.erase(found);
}

class Applier {
 public:
  Applier(PullContext& pull, const EngineParts& parts) : pull_(pull), parts_(parts), cloud_(*parts.cloud_files) {}

  // New files of one folder wait to be made together (see flush); anything else first makes
  // what waits, so every change still sees the folder as the changes before it left it.
  void apply(const Change& change) {
    if (pending_ids_.contains(change.id)) flush();
    const auto entry = file_index_get(change.id);
    if (upload::is_domain_hidden(change.domain)) {
      if (entry) file_index_remove(change.id);
      return;
    }
    if (pull_.full_listing && !change.deleted) pull_.listed.push_back(change.id);
    if (!change.deleted && !entry) return added(change);
    flush();
    if (change.deleted) return deleted(change, entry);
    known(change, *entry);
  }

  // Makes the new files that wait, with one call of the layer, and takes each into the index.
  void flush() {
    if (pending_.empty()) return;
    std::vector<Pending> pending = std::move(pending_);
    pending_.clear();
    pending_ids_.clear();
    const std::filesystem::path parent = pending.front().target.parent_path();
    std::vector<PlaceholderSpec> specs;
    specs.reserve(pending.size());
    for (const auto& item : pending) specs.push_back(item.spec);
    std::vector<Status> results = create_all(parent, specs);

    // A folder taken as there from earlier in the page may have gone since: look again.
    std::vector<std::size_t> retry;
    for (std::size_t i = 0; i < results.size(); ++i)
      if (!results[i] && !already_exists(results[i].error())) retry.push_back(i);
    if (!retry.empty() && folders_ready_.contains(parent)) {
      folders_ready_.clear();
      ready_parent_.reset();
      const Pending& first = pending[retry.front()];
      if (auto ready = make_folders(first.levels, first.time); !ready) {
        for (std::size_t i : retry) results[i] = ready.error();
      } else {
        std::vector<PlaceholderSpec> again;
        for (std::size_t i : retry) again.push_back(specs[i]);
        std::vector<Status> second = create_all(parent, again);
        for (std::size_t k = 0; k < retry.size(); ++k) results[retry[k]] = second[k];
      }
    }

    for (std::size_t i = 0; i < pending.size(); ++i) {
      const Change& change = *pending[i].change;
      std::filesystem::path target = pending[i].target;
      bool created = false;
      if (!results[i] && already_exists(results[i].error()) && is_folder(cloud_, target)) {
        // A folder of the same name holds other files of the service: this one takes its id.
        forget_occupied(pull_, target, change.id);
        target = name_with_id(target, change.id);
        pull_.occupy(target, change.id);
        PlaceholderSpec spec = pending[i].spec;
        spec.name = target.filename().string();
        results[i] = create_placeholders(cloud_, parent, spec);
      }
      if (results[i]) {
        created = true;
      } else if (already_exists(results[i].error())) {
        adopt_existing(target, change);
      } else {
        forget_occupied(pull_, target, change.id);
        show_failed(change, target.string() + ": " + results[i].error().message);
        continue;
      }
      identity_cache_remove_exact(target);
      (void)take_own_server_change(target);
      if (created && !pull_.full_listing) {
        core::log_line(LogLevel::Info, tr("Новый файл с сервера: {name}", {{"name", shown(target)}}));
        ++pull_.new_files;
      }
      file_index_put(change.id, entry_of(target, change));
    }
  }

 private:
  std::string shown(const std::filesystem::path& path) const { return join_path_string(pull_.folder, path); }

  void deleted(const Change& change, const std::optional<FileEntry>& entry) {
    if (!entry) return;
    file_index_remove(change.id);
    forget_occupied(pull_, entry->path, change.id);
    if (is_deleting(entry->path) || is_delete_queued(entry->path)) return;
    if (!exists(cloud_, entry->path)) return;
    auto held = read_placeholder_identity(cloud_, entry->path);
    if (!held || !held->in_sync) {
      core::log_line(LogLevel::Warn, tr("Файл {name} удалён на сервере, но у вас есть изменения — оставлен в папке",
                                        {{"name", shown(entry->path)}}));
      return;
    }
    mark_self_change(entry->path);
    if (auto removed = parts_.file_actions->delete_item(entry->path, DeleteOrder::ChildrenFirst); !removed) {
      is_self_change(entry->path);
      core::log_line(LogLevel::Warn, tr("Файл {name} удалён на сервере, но убрать его из папки не удалось: {error}",
                                        {{"name", shown(entry->path)}, {"error", removed.error().message}}));
      return;
    }
    core::log_line(LogLevel::Info, tr("Удалён на сервере, убран из папки: {name}", {{"name", shown(entry->path)}}));
  }

  void show_failed(const Change& change, const std::string& error) {
    if (!first_report(change.id)) return;
    core::log_line(LogLevel::Error, tr("Не удалось показать файл {name}: {error}", {{"name", change.name}, {"error", error}}));
  }

  // A new file of the feed waits with the others of its folder; a name taken by another file
  // of this poll (made or waiting) gets the file's id.
  void added(const Change& change) {
    const FILETIME_COUNT time = server_time_to_filetime(change.updated_at);
    auto levels = local_levels(change);
    if (!path_below(pull_.folder, levels)) {
      flush();
      if (first_report(change.id))
        core::log_line(LogLevel::Error,
                       tr("Файл с сервера пропущен: его путь вышел бы за папку синхронизации: {name}", {{"name", change.name}}));
      return;
    }
    // The files of a page mostly share their folder: it is made, and its path put together, once.
    std::string parent_key;
    for (std::size_t i = 0; i + 1 < levels.size(); ++i) parent_key.append(levels[i]).push_back('/');
    if (!ready_parent_ || parent_key != ready_key_) {
      auto ready = make_folders(levels, time);
      if (!ready) {
        flush();
        return show_failed(change, ready.error().message);
      }
      ready_parent_ = std::move(*ready);
      ready_key_ = parent_key;
    }
    std::filesystem::path target = *ready_parent_ / levels.back();
    if (occupied_by_other(pull_, target, change.id)) target = name_with_id(target, change.id);
    if (!pending_.empty() && pending_key_ != parent_key) flush();

    PlaceholderSpec spec{target.filename().string(), identity_blob(change_identity_parts(change), change.id),
                         static_cast<std::uint64_t>(std::max<std::int64_t>(change.size, 0)), time, false,
                         change.etag.value_or(std::string())};
    pull_.occupy(target, change.id);
    pending_ids_.insert(change.id);
    pending_key_ = std::move(parent_key);
    pending_.push_back(Pending{&change, std::move(target), std::move(levels), time, std::move(spec)});
    if (pending_.size() >= kBatch) flush();
  }

  // Something already lies where a new file of the feed belongs. Each start lists every file
  // anew, so this is usually the file's own placeholder from the last run: what it holds is
  // compared with the service's version through the etag its content was last in sync with,
  // so that neither a newer service version nor an offline edit is lost.
  void adopt_existing(const std::filesystem::path& target, const Change& change) {
    auto held = read_placeholder_identity(cloud_, target);
    if (!held) return;  // a plain file or a folder: it stands for the file, as it always did
    auto identity = parse_identity(held->identity);
    if (!identity || identity->i != change.id) return;
    auto state = cloud_.get_sync_state(target);
    const std::string base = state ? state->base_etag : std::string();
    const bool base_known = !base.empty() && change.etag;
    const bool service_moved_on = base_known && base != *change.etag;
    if (held->in_sync) {
      if (!service_moved_on) {
        if (change.etag && base.empty()) (void)cloud_.set_base_etag(target, *change.etag);
        return;
      }
      refresh(target, change);
      return;
    }
    if (!service_moved_on) return;  // the local pass sends the edit against the version it began from
    if (local_edit_pending(target)) {
      local_edits_put(target, change);
      return;
    }
    conflict(target, change);
  }

  void conflict(const std::filesystem::path& path, const Change& change) {
    Status kept = parts_.edit_conflict ? parts_.edit_conflict(pull_.folder, path, change)
                                       : Status(missing_part("сохранение вашей версии при конфликте"));
    if (!kept)
      core::log_line(LogLevel::Error, tr("Конфликт {name}: {error}; оставлена ваша версия",
                                         {{"name", shown(path)}, {"error", kept.error().message}}));
  }

  // Puts the service's version into the placeholder; a file changed here goes to the local pass
  // (when a restore already waits) or to the conflict handling.
  void refresh(const std::filesystem::path& path, const Change& change) {
    const std::string blob = identity_blob(change_identity_parts(change), change.id);
    auto updated = update_placeholder_keep_pin(cloud_, path, change.size, server_time_to_filetime(change.updated_at),
                                               blob, Verify::On);
    if (updated) {
      if (change.etag) (void)cloud_.set_base_etag(path, *change.etag);
      core::log_line(LogLevel::Info,
                     tr("Обновлён с сервера: {name} ({size})",
                        {{"name", shown(path)},
                         {"size", format_size(static_cast<std::uint64_t>(std::max<std::int64_t>(change.size, 0)))}}));
      return;
    }
    auto held = read_placeholder_identity(cloud_, path);
    if (!held || held->in_sync) {
      core::log_line(LogLevel::Warn, tr("Не удалось обновить {name} с сервера: {error}",
                                        {{"name", shown(path)}, {"error", updated.error().message}}));
      return;
    }
    if (local_edit_pending(path)) {
      local_edits_put(path, change);
      return;
    }
    conflict(path, change);
  }

  void known(const Change& change, const FileEntry& entry) {
    const Target target = change_identity_parts(change);
    const std::string blob = identity_blob(target, change.id);
    std::filesystem::path current = entry.path;
    const auto expected = change_local_path(pull_.folder, change);

    if (!expected || paths_equal_ci(*expected, entry.path) || occupied_by_other(pull_, *expected, change.id)) {
      // The file stays; a new address on the service still goes into its identity, without the
      // in-sync mark, so that an edit made here stays an edit.
      if (target != entry.target())
        (void)cloud_.update_placeholder(entry.path, std::nullopt, blob, CF_UPDATE_FLAG_NONE);
    } else if (exists(cloud_, entry.path) && !exists(cloud_, *expected)) {
      move(change, entry, *expected, blob, current);
    }

    const bool same = same_version(entry, change);
    const bool own_old = take_own_server_change(entry.path);
    const bool own_new = take_own_server_change(current);
    const bool own = own_old || own_new;
    const bool moved = !paths_equal_ci(current, entry.path);
    // Two known etags that differ mean other bytes, whatever else changed with them: a same-size
    // edit that came with a rename would otherwise keep the old bytes under the new etag, and
    // the next edit here would overwrite the other device's version without a conflict.
    const bool etags_differ = entry.etag && change.etag && *entry.etag != *change.etag;
    const bool needs_refresh = !same && !own &&
                               (etags_differ || entry.size != change.size || (target == entry.target() && !moved));
    if (needs_refresh) {
      refresh(current, change);
    } else if (!own && change.etag) {
      // Nothing to fetch: an in-sync placeholder now stands for this version.
      if (auto held = read_placeholder_identity(cloud_, current); held && held->in_sync)
        (void)cloud_.set_base_etag(current, *change.etag);
    }
    file_index_put(change.id, entry_of(current, change));
  }

  void move(const Change& change, const FileEntry& entry, const std::filesystem::path& expected,
            const std::string& blob, std::filesystem::path& current) {
    std::filesystem::path parent = pull_.folder;
    const auto relative = expected.parent_path().lexically_relative(pull_.folder);
    for (const auto& level : relative) {
      if (level == ".") continue;
      auto folder = create_folder_placeholders(cloud_, parent, level.string(), kFiletimeOfUnixEpoch);
      if (!folder) return;
      parent = *folder;
    }
    mark_self_change(entry.path);
    if (auto moved = parts_.file_actions->move_item(entry.path, expected); !moved) {
      is_self_change(entry.path);
      core::log_line(LogLevel::Warn, tr("Не удалось повторить переименование с сервера для {name}: {error}",
                                        {{"name", shown(entry.path)}, {"error", moved.error().message}}));
      return;
    }
    spawn_remark_in_sync(cloud_, expected, blob);
    core::log_line(LogLevel::Info, tr("Переименован на сервере: {from} → {to}",
                                      {{"from", shown(entry.path)}, {"to", shown(expected)}}));
    forget_occupied(pull_, entry.path, change.id);
    pull_.occupy(expected, change.id);
    current = expected;
  }

  // The folders above a file, found or made. A page lists many files of one folder, so each
  // folder is looked at once per page instead of once per file.
  Result<std::filesystem::path> make_folders(const std::vector<std::string>& levels, FILETIME_COUNT time) {
    std::filesystem::path parent = pull_.folder;
    for (std::size_t i = 0; i + 1 < levels.size(); ++i) {
      std::filesystem::path joined = parent / levels[i];
      if (!folders_ready_.contains(joined)) {
        move_file_aside(joined);
        auto folder = create_folder_placeholders(cloud_, parent, levels[i], time);
        if (!folder) return folder.error();
        folders_ready_.insert(joined);
      }
      parent = std::move(joined);
    }
    return parent;
  }

  // A service file standing where a folder of other service files belongs takes its id, as a
  // file arriving where the folder stands does, so that both can be shown.
  void move_file_aside(const std::filesystem::path& path) {
    auto found = cloud_.get_file_attributes(path);
    if (!found || (found->file_attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
    auto entry = file_index_find_by_path(path);
    if (!entry || !paths_equal(entry->second.path, path)) return;
    const std::filesystem::path aside = name_with_id(path, entry->first);
    if (exists(cloud_, aside)) return;
    mark_self_change(path);
    if (auto moved = parts_.file_actions->move_item(path, aside); !moved) {
      is_self_change(path);
      return;
    }
    forget_occupied(pull_, path, entry->first);
    pull_.occupy(aside, entry->first);
    FileEntry moved_entry = entry->second;
    moved_entry.path = aside;
    file_index_put(entry->first, std::move(moved_entry));
    core::log_line(LogLevel::Info, tr("Файл {from} показан в папке как {to}: на CDN рядом есть папка с тем же именем",
                                      {{"from", shown(path)}, {"to", shown(aside)}}));
  }

  // The outcome of each placeholder, or the failure of the whole call for each.
  std::vector<Status> create_all(const std::filesystem::path& parent, std::span<const PlaceholderSpec> specs) {
    auto made = create_placeholders(cloud_, parent, specs);
    if (made) return std::move(*made);
    return std::vector<Status>(specs.size(), Status(made.error()));
  }

  static bool already_exists(const Failure& failure) {
    return hresult_of(failure) == hresult_from_win32(ERROR_ALREADY_EXISTS);
  }

  struct Pending {
    const Change* change;  // lives as long as the page
    std::filesystem::path target;
    std::vector<std::string> levels;
    FILETIME_COUNT time;
    PlaceholderSpec spec;
  };
  // One layer call makes at most this many placeholders, so a long page shows up as it goes.
  static constexpr std::size_t kBatch = 500;

  PullContext& pull_;
  const EngineParts& parts_;
  CloudFiles& cloud_;
  std::set<std::filesystem::path> folders_ready_;
  // The folder the last new file went into, made and looked at, with its levels as the key.
  std::optional<std::filesystem::path> ready_parent_;
  std::string ready_key_;
  std::vector<Pending> pending_;  // all in one folder, the one of pending_key_
  std::string pending_key_;
  std::set<std::int64_t> pending_ids_;
};

// The cloud-only placeholders of files the service no longer lists go; files with local data
// stay with a warning. One walk of the folder, whose listing brings each placeholder's identity.
std::uint64_t reconcile(const PullContext& pull, const EngineParts& parts, const std::vector<std::int64_t>& ids) {
  CloudFiles& cloud = *parts.cloud_files;
  std::uint64_t removed = 0;
  std::vector<std::filesystem::path> folders{pull.folder};
  while (!folders.empty()) {
    const std::filesystem::path folder = std::move(folders.back());
    folders.pop_back();
    auto listed = cloud.list_placeholders(folder);
    if (!listed) continue;
    for (const PlaceholderListing& listing : *listed) {
      const FindData& item = listing.data;
      const bool reparse = item.file_attributes & FILE_ATTRIBUTE_REPARSE_POINT;
      const bool directory = item.file_attributes & FILE_ATTRIBUTE_DIRECTORY;
      if (directory) {
        // A link or mount point elsewhere is not ours to walk, nor is the desktop trash, whose
        // files the service holds in its own trash until the user restores or empties them.
        const bool desktop_trash = folder == pull.folder && (item.name == ".Trash" || item.name.starts_with(".Trash-"));
        if ((!reparse || !IsReparseTagNameSurrogate(item.reparse_tag)) && !desktop_trash)
          folders.push_back(folder / item.name);
        continue;
      }
      if (!reparse || !listing.is_placeholder || listing.file_identity.size() > kMaxIdentityBytes) continue;
      auto identity = parse_identity(listing.file_identity);
      if (!identity || identity->i <= 0 || std::binary_search(ids.begin(), ids.end(), identity->i)) continue;
      const std::filesystem::path path = folder / item.name;
      if (local_edit_pending(path)) continue;
      const std::string name = join_path_string(pull.folder, path);
      if (!(item.file_attributes & (FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS))) {
        core::log_line(LogLevel::Warn, tr("Файла {name} больше нет на CDN, скачанная копия оставлена в папке", {{"name", name}}));
        continue;
      }
      mark_self_change(path);
      if (auto gone = parts.file_actions->delete_item(path, DeleteOrder::ChildrenFirst); !gone) {
        is_self_change(path);
        core::log_line(LogLevel::Warn, tr("Файла {name} больше нет на CDN, но убрать его из папки не удалось: {error}",
                                          {{"name", name}, {"error", gone.error().message}}));
        continue;
      }
      ++removed;
    }
  }
  return removed;
}

// A listing after a reset of the cursor finds the index still full: the files deleted on the
// service since the last poll leave it here, so that the walk below takes their placeholders
// too. Ids indexed during the listing (an upload that ended meanwhile) are not the listing's to
// judge.
void forget_unlisted(PullContext& pull) {
  std::sort(pull.listed.begin(), pull.listed.end());
  for (std::int64_t id : pull.indexed_before)
    if (!std::binary_search(pull.listed.begin(), pull.listed.end(), id)) (void)file_index_remove(id);
}

}  // namespace

Status apply_server_changes(PullContext& pull, std::vector<Change>& changes) {
  const EngineParts parts = engine_parts();
  if (!parts.cloud_files || !parts.file_actions) return missing_part("слой облачных файлов");
  Applier applier(pull, parts);
  for (const Change& change : changes) applier.apply(change);
  applier.flush();
  return ok();
}

Status finish_server_pull(PullContext& pull) {
  if (!pull.full_listing) {
    if (pull.new_files >= 2)
      core::log_line(LogLevel::Info, tr("Новых файлов с сервера: {count}", {{"count", std::to_string(pull.new_files)}}));
    return ok();
  }
  const EngineParts parts = engine_parts();
  if (!parts.cloud_files || !parts.file_actions) return missing_part("слой облачных файлов");
  forget_unlisted(pull);
  std::vector<std::int64_t> ids;  // in the index's order: ascending
  file_index_visit_ids([&](std::int64_t id) { ids.push_back(id); });
  core::log_line(LogLevel::Info, tr("Получен список файлов: {count}", {{"count", std::to_string(ids.size())}}));
  const std::uint64_t removed = reconcile(pull, parts, ids);
  if (removed > 0)
    core::log_line(LogLevel::Info,
                   tr("Убрано из папки файлов, которых больше нет на CDN: {count}", {{"count", std::to_string(removed)}}));
  return ok();
}

void fill_apply_parts(EngineParts& parts) {
  parts.apply_changes = [](PullContext& pull, std::vector<Change>& changes) { return apply_server_changes(pull, changes); };
  parts.finish_pull = [](PullContext& pull) { return finish_server_pull(pull); };
  parts.fetch = [](FetchRequest request) { hydrate_placeholder(std::move(request)); };
}

}  // namespace vt::sync
