// The engine's reading of the account's quota: the remaining figures that hold uploads back,
// an alert for every limit 80 % used or more, and one warning (notice and log line) each time a
// limit climbs to 80 %, 95 % or 100 %.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "desktop/sync/engine_parts/engine_parts.h"

namespace vt::sync {

// GET {base}/quota with the account's key. A reading that fails in any way (no reply, a status
// outside 2xx, a body that is not JSON) changes nothing and says nothing.
void read_quota(EngineRun& run);

// One reply body taken in: QUOTA_LEVELS, QUOTA_STATE, notices and log lines.
void apply_quota_reading(const nlohmann::json& reply);

// QUOTA_LEVELS: kind -> the last level warned about (80, 95 or 100). It outlives engines and
// account switches; the clear is for tests.
std::map<std::string, std::uint32_t> quota_levels();
void quota_levels_clear();

}  // namespace vt::sync
