// The names and places the quick uploads (screenshots, clipboard) give their files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "desktop/core/settings/settings_record.h"

namespace vt::shell {

// The local date and time as "%Y-%m-%d-%H%M%S".
std::string local_stamp(WallTime when);
// "screenshot-<stamp>.png".
std::string screenshot_file_name(WallTime when);
// White space trimmed at both ends, then every "/" at both ends.
std::string trim_subfolder(std::string_view text);
// The setting `shot_domain` when it holds anything but white space (as stored), else the first
// visible domain of the account; none when there is neither.
std::optional<std::string> quick_upload_domain(const core::Settings& settings);

}  // namespace vt::shell
