// The trash page's commands: the service's trash listed, entries brought back to their former
// addresses, entries (or everything) removed for good. Each makes one request and hands the
// service's reply to the page as it came, members in the service's order.
#pragma once

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "desktop/core/app/app.h"

namespace vt::commands {

// Run on the runtime; the request goes to its blocking pool.
Result<nlohmann::ordered_json> trash_items(core::App& app);
// A non-empty `restored` is logged and makes the engine read the service's files from scratch,
// so the files reappear in the folder, and read the quota again.
Result<nlohmann::ordered_json> trash_restore(core::App& app, const std::vector<std::int64_t>& ids);
// Any success makes the engine read the quota again.
Result<nlohmann::ordered_json> trash_purge(core::App& app, const std::vector<std::int64_t>& ids, bool all);

}  // namespace vt::commands
