// Opening the service's pages and the sync folder on the desktop, the folder picker, and the
// licence text of the about page.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "desktop/commands/page_services/page_services.h"
#include "desktop/core/app/app.h"

namespace vt::commands {

// Whether `url` begins with one of the three built-in bases (the public CDN, the API, the web
// site, where the device sign-in page lives), followed by "/", byte for byte: only the
// service's own pages and files' public addresses may be opened.
bool may_open_url(std::string_view url);

// Hands an allowed address unchanged to the opener, as one argument of its own.
Status open_url(const PageServices& services, const std::string& url);

// Creates the sync folder when it is missing and shows it in the file manager. Also the
// tray's "folder" action.
Status open_in_explorer(core::App& app, const PageServices& services);

// The folder picker with nothing preset; the chosen folder, or null when cancelled. Blocks
// until the dialog closes: call it from the blocking pool.
Result<nlohmann::ordered_json> pick_folder(const PageServices& services);

// The licence text for a language code: the Russian one for exactly ru, uk, be and kk, the
// English one for any other code.
Result<std::string> eula_text(const std::string& lang);

}  // namespace vt::commands
