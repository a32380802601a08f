#include "desktop/sync/mirror/rename_remark.h"

#include <chrono>

#include "desktop/sync/engine_parts/engine_parts.h"
#include "desktop/sync/mirror/local_threads.h"
#include "desktop/sync/tables/engine_flags.h"
#include "platform/cloud_files/cloud_files.h"

namespace vt::sync {
namespace {

constexpr std::chrono::milliseconds kFirstRemark{400};
constexpr std::chrono::milliseconds kSecondRemark{1600};

bool remark(const std::filesystem::path& path, const std::string& identity, const std::optional<std::string>& etag,
            const RenameBasis& basis, RemarkSync sync) {
  platform::CloudFiles* cloud_files = engine_parts().cloud_files;
  if (!cloud_files) return true;
  if (!cloud_files->get_placeholder_info(path)) return false;
  // The identity always follows the file; the in-sync mark only the content that was in sync,
  // and only while the service holds no newer version than the one it was in sync with.
  (void)cloud_files->update_placeholder(path, std::nullopt, identity, platform::CF_UPDATE_FLAG_NONE);
  const bool marked = sync == RemarkSync::MarkInSync && basis.was_in_sync &&
                      cloud_files->mark_in_sync_at_version(path, basis.content_version, etag);
  // An edit not sent yet is based on the service's version after the move, which holds the same
  // bytes as before it.
  if (!marked && etag) (void)cloud_files->set_base_etag(path, *etag);
  return true;
}

}  // namespace

RenameBasis rename_basis(const std::filesystem::path& path) {
  RenameBasis basis;
  platform::CloudFiles* cloud_files = engine_parts().cloud_files;
  if (!cloud_files) return basis;
  auto info = cloud_files->get_placeholder_info(path);
  auto state = cloud_files->get_sync_state(path);
  if (!info || !state) return basis;
  basis.was_in_sync = info->in_sync_state == platform::CF_IN_SYNC_STATE_IN_SYNC;
  basis.content_version = state->content_version;
  return basis;
}

void spawn_rename_remark(std::filesystem::path path, std::string identity, std::optional<std::string> etag,
                         RenameBasis basis, RemarkSync sync) {
  start_local_thread([path = std::move(path), identity = std::move(identity), etag = std::move(etag), basis, sync] {
    local_sleeper().sleep_for(kFirstRemark);
    if (!remark(path, identity, etag, basis, sync)) {
      // The records already follow the new path; a full listing puts the folder and them right.
      CURSOR_RESET.store(true);
      WAKE.store(true, std::memory_order_release);
      return;
    }
    local_sleeper().sleep_for(kSecondRemark);
    (void)remark(path, identity, etag, basis, sync);
  });
}

}  // namespace vt::sync
