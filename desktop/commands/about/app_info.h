// The settings snapshot that the settings and about pages show: the version, how the program
// is installed and started, every setting they show, and two values worked out at the call
// (whether the speed schedule is in force, which route uploads take).
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "desktop/commands/page_services/page_services.h"
#include "desktop/core/app/app.h"

namespace vt::commands {

// "direct" on the built-in server (trailing "/" and ASCII case aside) with direct uploads on
// and no fallback window open, "fallback" while one is, "api" otherwise.
std::string upload_route(std::string_view server, bool direct_upload_on, bool fallback_open);

// The 32 members of AppInfo in their order; the settings error's text when the file cannot be
// read.
Result<nlohmann::ordered_json> app_info(core::App& app, const PageServices& services);

}  // namespace vt::commands
