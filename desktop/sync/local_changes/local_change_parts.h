// Fills the engine's steps that the local change handling provides: the conflicts list, edit
// conflicts and the free-space worker, all acting through the parts' cloud-files layer (which
// must be set before).
#pragma once

#include "desktop/sync/engine_parts/engine_parts.h"

namespace vt::sync {

void fill_local_change_parts(EngineParts& parts);

}  // namespace vt::sync
