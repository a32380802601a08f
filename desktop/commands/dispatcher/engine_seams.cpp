/*
 * Builds the set of functions through which the page commands reach the sync engine and the upload
 * filters. The entries forward to free functions or process-wide values and need no engine handle,
 * except the snapshot, which reads the status record of the engine it is given. Each call returns
 * a new set over the same shared state.
 */
#include "desktop/commands/dispatcher/engine_seams.h"

#include "desktop/commands/page_services/text_rules.h"
#include "desktop/sync/engine/snapshot.h"
#include "desktop/sync/paths/path_sets.h"
#include "desktop/sync/paths/paths.h"
#include "desktop/sync/tables/engine_flags.h"
#include "desktop/sync/tables/file_index.h"
#include "desktop/upload/exclusions/exclusions.h"

namespace vt::commands {

EngineSeams engine_seams() {
  EngineSeams seams;
  seams.snapshot = [](const sync::SyncEngineHandle& engine) {
    return sync::snapshot_json(sync::sync_snapshot(*engine.engine_status));
  };
  seams.sync_root = [] { return sync::sync_root(); };
  seams.indexed_domains = [] { return sync::indexed_domains(); };
  // The argument must already be in lower case, since only the entry's side is folded: "site.com"
  // removes entries of "Site.com", while "Site.com" would remove none.
  seams.forget_domain = [](const std::string& domain_lower) {
    (void)sync::file_index_remove_if(
        [&domain_lower](const sync::FileEntry& entry) { return unicode_lower(entry.domain) == domain_lower; });
  };
  seams.apply_hidden_domains = [](const std::vector<std::string>& domains) { upload::apply_hidden_domains(domains); };
  seams.apply_exclude_patterns = [](const std::vector<std::string>& patterns) {
    upload::apply_exclude_patterns(patterns);
  };
  seams.set_delete_guard_limit = [](std::uint32_t limit) { sync::DELETE_GUARD_LIMIT.store(limit); };
  // The free-space worker reads these two at its next pass; until it runs they only hold the
  // setting, as a start of the engine would leave them.
  seams.exchange_free_after_days = [](std::uint32_t days) { return sync::FREE_AFTER_DAYS.exchange(days); };
  // Only raises a flag; no file is freed on the calling thread.
  seams.request_free_space_pass = [] { sync::FREE_SPACE_RUN_NOW.store(true); };
  seams.mark_self_change = [](const std::filesystem::path& path) { sync::mark_self_change(path); };
  seams.is_self_change = [](const std::filesystem::path& path) { return sync::is_self_change(path); };
  return seams;
}

}  // namespace vt::commands
