// The user's answer to deletions the delete guard held: let them go to the service's trash, or
// bring the files back into the folder from the service.
#pragma once

#include <cstdint>

#include "desktop/commands/page_services/page_services.h"

namespace vt::commands {

// Takes the whole held list and trashes it on a worker thread; gives the number of held files.
std::uint64_t confirm_delete(const PageServices& services);

// Takes the whole held list, forgets its files in the file index and asks for a full listing,
// which puts their placeholders back; nothing is done on the service. Gives the number of files.
std::uint64_t restore_deleted(const PageServices& services);

}  // namespace vt::commands
