// An editor's save by renaming the file away: vim renames "doc.txt" to "doc.txt~", writes a new
// "doc.txt" and deletes the backup; office suites do the same under other names. Mirrored step by
// step, the save would give the file a new id on the service and send the original, with its
// versions and shares, to the trash under the backup's name. Renames of the last few seconds are
// remembered; the delete of such a file while a new file stands at its former path takes the
// rename back on the service, so the new content goes up as an edit of the original file.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "desktop/sync/tables/cloud_records.h"
#include "desktop/sync/tables/identity.h"

namespace vt::sync {

// How long after its rename a file's delete still counts as the end of an editor's save.
inline constexpr std::chrono::seconds kEditorSaveWindow{10};

struct RenamedAway {
  std::int64_t id = 0;
  std::filesystem::path from;
  Target from_place;
  std::string from_local_name;
  std::filesystem::path to;
};

// A file rename the service followed.
void note_renamed_away(RenamedAway renamed);

// For the delete report of a file: when it is a backup of the kind above, the service's file is
// moved back to its former place and the records follow it there; true then, and the delete
// may go ahead with nothing sent to the trash.
bool take_back_editor_backup(const CloudNotice& notice);

// Forgets every remembered rename (tests).
void forget_renamed_away();

}  // namespace vt::sync
