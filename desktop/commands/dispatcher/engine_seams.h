// The page commands' points into the sync engine, connected to the engine's own process-wide
// state: its status record, its folder, the file index, the hidden domains and exclusion
// patterns, the delete-guard and free-space settings and the marks of the program's own
// removals. Start-up takes these; tests that play the engine set their own.
#pragma once

#include "desktop/commands/page_services/page_services.h"

namespace vt::commands {

EngineSeams engine_seams();

}  // namespace vt::commands
