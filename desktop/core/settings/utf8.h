// Text that must be valid UTF-8 (the settings file, what the views show) may come from places
// that do not promise it, such as paths read from the file system.
#pragma once

#include <string>
#include <string_view>

namespace vt::core {

// `text` with each ill-formed UTF-8 sequence replaced by U+FFFD; valid text comes back as it is.
std::string valid_utf8(std::string_view text);

}  // namespace vt::core
