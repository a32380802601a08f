// The change feed: everything that changed among the account's files on the service since the
// change cursor, read page by page from GET /sync/changes and handed to the apply step. Without
// a cursor the service lists every file (a full listing).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"
#include "base/stop_signal.h"

namespace vt::service {
class HttpClient;
}

namespace vt::sync {

inline constexpr int kChangesPageLimit = 500;

// One poll. Success: every page up to the one without `has_more` was read and applied. A
// failure carries the text for the activity log and the engine's error detail; the pages
// applied before it stay applied and `cursor` stays at the last of them. When `stop` is raised
// between two pages the poll ends with a Cancelled failure, which is no fault of the service.
Status sync_pull_changes(const service::HttpClient& client, const std::string& base, const std::string& key,
                         std::optional<std::string>& cursor, const std::filesystem::path& folder,
                         const StopSignal* stop = nullptr);

// The request address of one page: base + "/sync/changes?limit=500[&cursor=…]", the cursor
// form-encoded.
std::string changes_url(const std::string& base, const std::optional<std::string>& cursor);

}  // namespace vt::sync
