// The id under which an account's sync folder is registered, and its unregistering: shared by
// the engine, sign-out, account removal and the uninstaller, which must all build the same id.
#pragma once

#include <string>
#include <string_view>

#include "platform/cloud_files/cloud_files.h"

namespace vt::platform {

// "Varnotek.CDN!" + the user's SID ("S-1-0-0" when it cannot be read) + "!" + the account id.
std::string sync_root_id_for(CloudFiles& cloud_files, std::string_view account_id);

// Unregisters the account's sync root; a root that is not registered, or any other failure,
// is dropped, as nobody could act on it.
void unregister_sync_root(CloudFiles& cloud_files, std::string_view account_id);

}  // namespace vt::platform
