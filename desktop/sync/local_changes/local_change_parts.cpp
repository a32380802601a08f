/*
 * Connects the engine's steps to the functions that handle local changes. Each step is a lambda
 * holding copies of the two layer pointers, so both layers must outlive the parts, and replacing a
 * pointer in the parts later does not reach steps already filled.
 */
#include "desktop/sync/local_changes/local_change_parts.h"

#include "desktop/sync/local_changes/conflicts_file.h"
#include "desktop/sync/local_changes/content_match.h"
#include "desktop/sync/local_changes/edit_conflict.h"
#include "desktop/sync/local_changes/free_space.h"

namespace vt::sync {

void fill_local_change_parts(EngineParts& parts) {
  platform::CloudFiles* cloud_files = parts.cloud_files;
  platform::FileActions* file_actions = parts.file_actions;
  if (!cloud_files || !file_actions) return;  // the steps stay unfilled and say so where reached
  parts.forget_conflicts = [] { forget_conflicts(); };
  parts.prune_and_count_conflicts = [cloud_files] { return prune_and_count_conflicts(*cloud_files); };
  parts.edit_conflict = [cloud_files, file_actions](const std::filesystem::path& root,
                                                    const std::filesystem::path& path,
                                                    const std::optional<Change>& change) {
    EditConflictTools tools{cloud_files, file_actions};
    // Set only here: restoring a version builds its tools without a digest source.
    tools.service_digest = session_service_digest;
    return handle_edit_conflict(tools, root, path, change);
  };
  parts.restore_server_version = [cloud_files, file_actions](const std::filesystem::path& root,
                                                             const std::filesystem::path& path, const LocalEdit& edit) {
    return restore_set_aside_edit(EditConflictTools{cloud_files, file_actions}, root, path, edit);
  };
  // The folder and stop signal are taken by value and moved on, so the worker keeps its own share
  // of the signal.
  parts.pin_worker = [cloud_files, file_actions](std::filesystem::path folder, std::shared_ptr<StopSignal> stop) {
    pin_worker_entry(FreeSpaceTools{cloud_files, file_actions}, std::move(folder), std::move(stop));
  };
}

}  // namespace vt::sync
