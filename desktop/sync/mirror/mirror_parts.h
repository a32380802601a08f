// Connects the mirror of local changes to the engine: the delete and rename reports of the
// sync folder and the follow-up of an upload whose file moved.
#pragma once

#include "desktop/sync/engine_parts/engine_parts.h"

namespace vt::sync {

void fill_mirror_parts(EngineParts& parts);

}  // namespace vt::sync
