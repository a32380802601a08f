#include "desktop/sync/local_changes/free_space.h"

#include <cstdio>
#include <optional>
#include <mutex>
#include <utility>

#include "desktop/core/i18n/i18n.h"
#include "desktop/core/log/log.h"
#include "desktop/sync/activities/format_size.h"
#include "desktop/sync/paths/paths.h"
#include "desktop/sync/tables/engine_flags.h"
#include "platform/cloud_files/cf_errors.h"
#include "platform/cloud_files/cloud_files.h"

namespace vt::sync {
namespace {

using namespace platform;


constexpr std::uint32_t kPinBits = FILE_ATTRIBUTE_PINNED | FILE_ATTRIBUTE_UNPINNED;
constexpr FILETIME_COUNT kFiletimePerDay = 864'000'000'000;

bool is_folder(const FindData& entry) { return (entry.file_attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
bool is_reparse_point(const FindData& entry) { return (entry.file_attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
bool walks_into(const FindData& entry) {
  return is_folder(entry) && (!is_reparse_point(entry) || !IsReparseTagNameSurrogate(entry.reparse_tag));
}
bool data_on_disk(const FindData& entry) {
  return (entry.file_attributes & (FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS)) == 0;
}
// A placeholder file: links, junctions and plain files are never freed.
bool is_placeholder_file(const FindData& entry) {
  return !is_folder(entry) && is_reparse_point(entry) && entry.reparse_tag == IO_REPARSE_TAG_CLOUD;
}

// What a file or link listed under the marks `bits` (its own, else its folder's) asks for.
std::optional<PinAction> file_action(const FindData& entry, std::uint32_t bits) {
  if (!is_reparse_point(entry)) return std::nullopt;
  if (bits & FILE_ATTRIBUTE_PINNED) {
    if (!data_on_disk(entry)) return PinAction::KeepLocal;
    if (bits & FILE_ATTRIBUTE_UNPINNED) return PinAction::FreeSpace;
    return std::nullopt;
  }
  if (bits & FILE_ATTRIBUTE_UNPINNED) return data_on_disk(entry) ? PinAction::FreeSpace : PinAction::ClearPin;
  return std::nullopt;
}

FILETIME_COUNT filetime_now(const Clock& clock) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(clock.wall_now().time_since_epoch()).count();
  return filetime_from_unix_ns(ns);
}

bool is_broken_pipe(const Failure& failure) {
  const HRESULT hr = hresult_of(failure);
  return hr == hresult_from_win32(ERROR_BROKEN_PIPE) || hr == hresult_from_win32(ERROR_NO_DATA);
}

}  // namespace

bool collect_pin_candidates(CloudFiles& cloud_files, const std::filesystem::path& folder, std::uint32_t inherited,
                            std::vector<PinCandidate>& out, PinWalkMemory* memory) {
  // Taken before the listing: whatever changes after it changes the next stamp too.
  const std::optional<FolderStamp> stamp = memory ? cloud_files.folder_stamp(folder) : std::nullopt;
  if (stamp) {
    if (auto kept = memory->find(folder.native()); kept != memory->end()) {
      const QuietPinFolder& quiet = kept->second;
      if (quiet.stamp == *stamp && quiet.inherited == inherited) {
        // Entries are only added during a walk, and a node stays where it is when others are.
        bool all_quiet = true;
        for (const auto& [name, own] : quiet.subfolders)
          all_quiet &= collect_pin_candidates(cloud_files, folder / name, own ? own : inherited, out, memory);
        return all_quiet;
      }
    }
  }
  auto entries = cloud_files.list_directory(folder);
  if (!entries) {
    if (memory) memory->erase(folder.native());
    return false;
  }
  bool has_work = false;
  bool below_quiet = true;
  QuietPinFolder quiet{stamp.value_or(FolderStamp{}), inherited, {}};
  for (const auto& entry : *entries) {
    const std::filesystem::path path = folder / entry.name;
    const std::uint32_t own = entry.file_attributes & kPinBits;
    const std::uint32_t bits = own ? own : inherited;
    if (walks_into(entry)) {
      below_quiet &= collect_pin_candidates(cloud_files, path, bits, out, memory);
      if (own & FILE_ATTRIBUTE_UNPINNED) {
        out.push_back({PinAction::ClearPin, path});
        has_work = true;
      }
      quiet.subfolders.emplace_back(entry.name, own);
      continue;
    }
    if (auto action = file_action(entry, bits)) {
      out.push_back({*action, path});
      has_work = true;
    }
  }
  if (!memory) return false;
  if (stamp && !has_work) {
    memory->insert_or_assign(folder.native(), std::move(quiet));
    return below_quiet;
  }
  memory->erase(folder.native());
  return false;
}

Status dehydrate_placeholder(CloudFiles& cloud_files, const std::filesystem::path& path) {
  auto info = cloud_files.get_placeholder_info(path);
  if (!info) return info.error();
  if (info->pin_state == CF_PIN_STATE_PINNED) return cf_failure(hresult_from_win32(ERROR_CLOUD_FILE_PINNED));
  if (info->in_sync_state != CF_IN_SYNC_STATE_IN_SYNC) return cf_failure(hresult_from_win32(ERROR_CLOUD_FILE_NOT_IN_SYNC));
  // In sync with a cleaned copy: the service holds other bytes than the user's, and freeing the
  // file would bring back the cleaned ones in their place.
  auto state = cloud_files.get_sync_state(path);
  if (!state) return state.error();
  if (state->service_copy_differs) return cf_failure(hresult_from_win32(ERROR_CLOUD_FILE_NOT_IN_SYNC));
  // The layer verifies again, under its own lock, that nothing wrote to the file since it was
  // marked in sync, that nobody holds it open and that it has no other name.
  return cloud_files.update_placeholder(path, std::nullopt, std::nullopt,
                                        CF_UPDATE_FLAG_VERIFY_IN_SYNC | CF_UPDATE_FLAG_DEHYDRATE);
}

bool FreeSpaceWorker::freed(const std::filesystem::path& path) {
  Status done = dehydrate_placeholder(*tools_.cloud_files, path);
  if (done) return true;
  if (hresult_of(done.error()) == hresult_from_win32(ERROR_CLOUD_FILE_INCOMPATIBLE_HARDLINKS) &&
      linked_told_.insert(path).second)
    core::log_line(core::LogLevel::Warn,
                   core::tr("Место не освобождено: {name}: {error}",
                            {{"name", join_path_string(folder_, path)}, {"error", done.error().message}}),
                   *tools_.clock);
  return false;
}

FreeSpaceWorker::FreeSpaceWorker(FreeSpaceTools tools, std::filesystem::path folder, std::shared_ptr<StopSignal> stop)
    : tools_(tools), folder_(std::move(folder)), stop_(std::move(stop)) {}

bool FreeSpaceWorker::retry_pending(const std::filesystem::path& path) const { return retry_.contains(path); }

void FreeSpaceWorker::handle(const PinCandidate& candidate) {
  CloudFiles& cloud_files = *tools_.cloud_files;
  const SteadyTime now = tools_.clock->steady_now();
  switch (candidate.kind) {
    case PinAction::KeepLocal: {
      if (retry_pending(candidate.path)) return;
      auto read = tools_.file_actions->read_file(candidate.path, 0, 1);
      if (read) note_recent_hydration(candidate.path, filetime_now(*tools_.clock));
      if (read || is_broken_pipe(read.error())) return;
      core::log_line(core::LogLevel::Warn,
                     core::tr("Не удалось сохранить на устройстве {name}: {error}",
                              {{"name", join_path_string(folder_, candidate.path)}, {"error", read.error().message}}),
                     *tools_.clock);
      retry_[candidate.path] = now + kKeepLocalRetry;
      return;
    }
    case PinAction::FreeSpace:
      if (retry_pending(candidate.path)) return;
      if (!freed(candidate.path)) {
        retry_[candidate.path] = now + kFreeRetry;
        return;
      }
      (void)cloud_files.set_pin_state(candidate.path, CF_PIN_STATE_UNSPECIFIED, CF_SET_PIN_FLAG_NONE);
      return;
    case PinAction::ClearPin:
      (void)cloud_files.set_pin_state(candidate.path, CF_PIN_STATE_UNSPECIFIED, CF_SET_PIN_FLAG_NONE);
      return;
  }
}

void FreeSpaceWorker::pass() {
  if (stop_->stop_requested()) return;
  const SteadyTime now = tools_.clock->steady_now();
  if (!last_full_walk_ || now - *last_full_walk_ >= kAgePassInterval) {
    quiet_folders_.clear();
    quiet_tree_.reset();
    last_full_walk_ = now;
  }
  std::vector<PinCandidate> candidates;
  // Taken before the walk: whatever changes during it changes the next tree stamp too.
  const std::optional<FolderStamp> tree = tools_.cloud_files->tree_stamp(folder_);
  if (!tree || tree != quiet_tree_) {
    const bool all_quiet = collect_pin_candidates(*tools_.cloud_files, folder_, 0, candidates, &quiet_folders_);
    quiet_tree_ = all_quiet ? tree : std::nullopt;
  }
  std::erase_if(retry_, [&](const auto& entry) { return entry.second <= now; });
  for (const auto& candidate : candidates) {
    if (stop_->stop_requested()) break;
    handle(candidate);
  }

  const std::uint32_t days = FREE_AFTER_DAYS.load();
  if (days == 0) return;
  bool due = false;
  if (!last_age_pass_) {
    FREE_SPACE_RUN_NOW.exchange(false);
    due = true;
  } else {
    const bool asked = FREE_SPACE_RUN_NOW.exchange(false);
    due = asked || tools_.clock->steady_now() - *last_age_pass_ >= kAgePassInterval;
  }
  if (!due) return;
  age_pass();
  last_age_pass_ = tools_.clock->steady_now();
}

// The last use of a file is the latest of its access time, its write time and its last download.
// The file system's access time alone cannot tell: a "noatime" mount never moves it, and
// bringing a file's data keeps its old times. The access time the layer lists is therefore the
// later of the file system's and the layer's own record of the last open, read or download;
// RECENT_HYDRATIONS adds the downloads the engine noted.
void FreeSpaceWorker::age_pass() {
  const std::uint32_t days = FREE_AFTER_DAYS.load();
  const FILETIME_COUNT now = filetime_now(*tools_.clock);
  if (now <= 0 || static_cast<FILETIME_COUNT>(days) > now / kFiletimePerDay) return;  // no file can be that old
  const FILETIME_COUNT cutoff = now - static_cast<FILETIME_COUNT>(days) * kFiletimePerDay;
  const auto hydrated = recent_hydrations();

  std::uint64_t count = 0, total = 0;
  std::vector<std::pair<std::filesystem::path, bool>> stack{{folder_, false}};
  while (!stack.empty()) {
    auto [folder, inside_pinned] = stack.back();
    stack.pop_back();
    auto entries = tools_.cloud_files->list_directory(folder);
    if (!entries) continue;
    for (const auto& entry : *entries) {
      const std::filesystem::path path = folder / entry.name;
      if (walks_into(entry)) {
        stack.emplace_back(path, inside_pinned || (entry.file_attributes & FILE_ATTRIBUTE_PINNED) != 0);
        continue;
      }
      if (inside_pinned || !is_placeholder_file(entry)) continue;
      if ((entry.file_attributes & FILE_ATTRIBUTE_PINNED) || !data_on_disk(entry) || entry.file_size == 0) continue;
      FILETIME_COUNT last_use = std::max(entry.last_access_time, entry.last_write_time);
      if (auto found = hydrated.find(path.lexically_normal()); found != hydrated.end())
        last_use = std::max(last_use, found->second);
      if (last_use > cutoff) continue;
      if (freed(path)) {
        ++count;
        total += static_cast<std::uint64_t>(entry.file_size);
      }
    }
  }
  if (count == 0) return;
  core::log_line(core::LogLevel::Info,
                 core::tr("Освобождено место на диске: {count} шт., {size}. Файлы остались в папке и скачаются при "
                          "открытии.",
                          {{"count", std::to_string(count)}, {"size", format_size(total)}}),
                 *tools_.clock);
}

void FreeSpaceWorker::run() {
  while (!stop_->stop_requested()) {
    pass();
    if (!tools_.sleeper->sleep_for(kFreeSpacePause, stop_.get())) break;
  }
}

void pin_worker_entry(FreeSpaceTools tools, std::filesystem::path folder, std::shared_ptr<StopSignal> stop) {
  FreeSpaceWorker(tools, std::move(folder), std::move(stop)).run();
}

}  // namespace vt::sync
