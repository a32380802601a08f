// The two licence texts, compiled in byte for byte from the page set's ui/eula/ru.txt and
// ui/eula/en.txt; none while the page set carries no licence texts.
#pragma once

#include <optional>
#include <string_view>

namespace vt::commands {

std::optional<std::string_view> eula_russian();
std::optional<std::string_view> eula_english();

}  // namespace vt::commands
