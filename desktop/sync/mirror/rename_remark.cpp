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
            RemarkSync sync) {
  platform::CloudFiles* cloud_files = engine_parts().cloud_files;
  if (!cloud_files) return true;
  if (!cloud_files->get_placeholder_info(path)) return false;
  (void)cloud_files->update_placeholder(
      path, std::nullopt, identity,
      sync == RemarkSync::MarkInSync ? platform::CF_UPDATE_FLAG_MARK_IN_SYNC : platform::CF_UPDATE_FLAG_NONE);
  if (etag) (void)cloud_files->set_base_etag(path, *etag);
  return true;
}

}  // namespace

void spawn_rename_remark(std::filesystem::path path, std::string identity, std::optional<std::string> etag,
                         RemarkSync sync) {
  start_local_thread([path = std::move(path), identity = std::move(identity), etag = std::move(etag), sync] {
    local_sleeper().sleep_for(kFirstRemark);
    if (!remark(path, identity, etag, sync)) {
      // The records already follow the new path; a full listing puts the folder and them right.
      CURSOR_RESET.store(true);
      WAKE.store(true, std::memory_order_release);
      return;
    }
    local_sleeper().sleep_for(kSecondRemark);
    (void)remark(path, identity, etag, sync);
  });
}

}  // namespace vt::sync
