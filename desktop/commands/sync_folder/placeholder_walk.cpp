#include "desktop/commands/sync_folder/placeholder_walk.h"

#include <system_error>

#include "platform/cloud_files/cf_errors.h"

namespace vt::commands {
namespace {

using namespace platform;

bool is_reparse(const FindData& entry) { return entry.file_attributes & FILE_ATTRIBUTE_REPARSE_POINT; }
bool is_folder(const FindData& entry) { return entry.file_attributes & FILE_ATTRIBUTE_DIRECTORY; }

// A folder the walk enters: a plain folder or a placeholder folder, never a link to one.
bool folder_to_walk(const FindData& entry) {
  return is_folder(entry) && (!is_reparse(entry) || !IsReparseTagNameSurrogate(entry.reparse_tag));
}

// Whether a placeholder that stays holds something the service does not have: a link or a
// file that is no placeholder, or content changed since it was last in sync.
bool holds_local_changes(CloudFiles& layer, const std::filesystem::path& path) {
  auto info = layer.get_placeholder_info(path);
  return !info || info->in_sync_state != CF_IN_SYNC_STATE_IN_SYNC;
}

bool removable(CloudFiles& layer, const std::filesystem::path& path, const FindData& entry, RemoveRule rule) {
  if (rule == RemoveRule::Offline) {
    return entry.file_attributes & (FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS);
  }
  auto info = layer.get_placeholder_info(path);
  if (!info || info->in_sync_state != CF_IN_SYNC_STATE_IN_SYNC) return false;
  // A cleaned upload left the service with other bytes than these: removing the file here
  // would lose what only this copy holds.
  auto state = layer.get_sync_state(path);
  return state && !state->service_copy_differs;
}

bool remove_marked(FileActions& actions, const std::filesystem::path& path, const RemovalMarks& marks) {
  if (marks.mark) marks.mark(path);
  if (remove_entry(actions, path)) return true;
  if (marks.unmark) marks.unmark(path);
  return false;
}

}  // namespace

bool remove_entry(FileActions& actions, const std::filesystem::path& path) {
  Status removed = actions.remove_entry(path);
  if (removed) return true;
  if (hresult_of(removed.error()) != hresult_from_win32(ERROR_CLOUD_FILE_NOT_UNDER_SYNC_ROOT)) return false;
  std::error_code error;
  return std::filesystem::remove(path, error) && !error;
}

WalkCounts walk_remove_placeholders(CloudFiles& layer, FileActions& actions, const std::filesystem::path& folder,
                                    RemoveRule rule, const RemovalMarks& marks) {
  WalkCounts counts;
  auto listing = layer.list_directory(folder);
  if (!listing) return counts;
  for (const FindData& entry : *listing) {
    const std::filesystem::path path = folder / entry.name;
    if (folder_to_walk(entry)) {
      WalkCounts inner = walk_remove_placeholders(layer, actions, path, rule, marks);
      counts.removed += inner.removed;
      counts.kept += inner.kept;
      counts.local_only += inner.local_only;
      if (inner.kept == 0) (void)remove_marked(actions, path, marks);
      continue;
    }
    if (!is_reparse(entry)) {  // a file of the user's, never removed
      ++counts.kept;
      ++counts.local_only;
      continue;
    }
    if (removable(layer, path, entry, rule) && remove_marked(actions, path, marks)) {
      ++counts.removed;
      continue;
    }
    ++counts.kept;
    if (holds_local_changes(layer, path)) ++counts.local_only;
  }
  return counts;
}

}  // namespace vt::commands
