/*
 * Builds an account's sync root id and unregisters by rebuilding it, so the SID lookup must give
 * the same result as at registration.
 */
#include "platform/cloud_files/sync_root_id.h"

namespace vt::platform {

std::string sync_root_id_for(CloudFiles& cloud_files, std::string_view account_id) {
  auto sid = cloud_files.current_user_sid();
  return "Varnotek.CDN!" + (sid ? *sid : std::string("S-1-0-0")) + "!" + std::string(account_id);
}

void unregister_sync_root(CloudFiles& cloud_files, std::string_view account_id) {
  (void)cloud_files.unregister_sync_root(sync_root_id_for(cloud_files, account_id));
}

}  // namespace vt::platform
