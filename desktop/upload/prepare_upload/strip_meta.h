// The user's choice to remove image metadata before uploading (the setting strip_meta of the
// active account), kept in a process-wide flag that every preparation reads without a lock.
// Whoever starts the engine, switches the account or changes the setting copies it in.
#pragma once

#include <atomic>

#include "base/result.h"
#include "platform/known_folders.h"

namespace vt::upload {

// Starts out as the setting's own default, so a preparation that runs before anyone copied the
// setting in errs on the side of the user's privacy.
inline std::atomic<bool> STRIP_META_ON{true};

// Loads the settings and copies strip_meta into STRIP_META_ON. When the file cannot be read the
// flag keeps its value and the failure is returned.
Status load_strip_meta(const platform::KnownFolders& folders);

}  // namespace vt::upload
