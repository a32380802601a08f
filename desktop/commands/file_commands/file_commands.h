// The main window's commands on single files that answer from what the client knows: the search
// in the file index, showing a file in the file manager, the page request a file-manager verb
// left behind, and copying a text; plus the signed link, which asks the service.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "desktop/commands/page_services/page_services.h"
#include "desktop/core/app/app.h"

namespace vt::commands {

// The most entries a search answers with; the page says when more matched.
inline constexpr std::size_t kSearchLimit = 200;

// Entries whose name below the sync folder and stored name hold every word of the query
// (lower-cased), as {name, url, size, path}, ordered by lower-cased name, at most kSearchLimit.
nlohmann::ordered_json search_files(const std::string& query);

// Asks the file manager to show the file, only for a path inside the sync folder.
Status reveal(const PageServices& services, const std::string& path);

// The pending page request as {page, file, error}, or null when none waits; consumes it.
nlohmann::ordered_json take_open(const PageServices& services);

Status copy_text(core::App& app, const std::string& text);

// A signed link of `url` that lives for the `signed_ttl` setting, put on the clipboard. Runs
// on the runtime; the request goes to its blocking pool.
Status copy_signed(core::App& app, const std::string& url);

}  // namespace vt::commands
