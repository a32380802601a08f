// The file manager's trash on the sync folder. A file manager's Delete moves the item into
// ".Trash-<uid>" (or ".Trash") at the top of the mount, as on any file system of its own, and its
// restore moves it back. For the service the first is a delete (through the delete guard, into
// the service's trash), the second brings the file back out of the service's trash; what lies
// in the desktop trash is never uploaded, and emptying it changes nothing on the service.
#pragma once

#include <filesystem>

#include "desktop/sync/tables/cloud_records.h"

namespace vt::sync {

// True for the desktop trash folder at the top of the sync folder and everything in it.
bool in_desktop_trash(const std::filesystem::path& sync_folder, const std::filesystem::path& path);

// Before a file or folder in the desktop trash is let back into the folder: the files it stands
// for are restored from the service's trash (those not sent there yet stay live, and the delete
// that waits finds them standing again). Failures are logged; the local pass then sends the
// files that are on this device as new ones.
void restore_from_service_trash(const CloudNotice& notice);

}  // namespace vt::sync
