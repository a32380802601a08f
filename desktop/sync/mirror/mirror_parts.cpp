/*
 * Connects the mirror's handlers to the engine by filling three callbacks of the parts it is
 * given, each passing its arguments straight on to one handler, and leaves the other fields as
 * they were.
 */
#include "desktop/sync/mirror/mirror_parts.h"

#include "desktop/sync/mirror/delete_guard.h"
#include "desktop/sync/mirror/local_rename.h"
#include "desktop/sync/mirror/rename_during_upload.h"

namespace vt::sync {

void fill_mirror_parts(EngineParts& parts) {
  parts.on_delete = [](CloudNotice notice) { on_notify_delete(notice); };
  parts.on_rename = [](CloudNotice notice) { mirror_local_rename(notice); };
  parts.follow_rename_during_upload = [](const std::filesystem::path& root, const std::filesystem::path& upload_path,
                                         const UploadedCopy& copy, const UploadFingerprint& fingerprint) {
    follow_rename_during_upload(root, upload_path, copy, fingerprint);
  };
}

}  // namespace vt::sync
