// Hiding domains of the account from the sync folder and showing them again. A hidden domain
// stays on the service; the engine leaves its files out, and its placeholders that are in sync
// are cleared from the folder.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "desktop/commands/page_services/page_services.h"
#include "desktop/core/app/app.h"

namespace vt::commands {

// One row {"name", "hidden"} per domain of the file index and per hidden domain, sorted by
// the names' full lower-case forms.
Result<nlohmann::ordered_json> sync_domains(core::App& app, const PageServices& services);

// Saves the domain into or out of hidden_domains (one entry per domain, ASCII case aside),
// applies the list; hiding also clears the domain's folder (on the blocking pool), showing
// asks the engine for a full listing.
Status set_domain_hidden(core::App& app, const PageServices& services, const std::string& domain, bool hidden);

// Forgets the domain's files in the index and removes its placeholders that are in sync from
// its folder, with the program's own marks; logs what was removed or what stayed. Blocking.
void apply_domain_hidden(core::App& app, const PageServices& services, const std::string& domain);

}  // namespace vt::commands
