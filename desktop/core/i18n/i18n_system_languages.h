// The user's preferred interface languages as this system states them: the Linux form of the
// Windows "preferred UI languages" list.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt::core {

// Reads one environment variable; nullopt when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The names of LANGUAGE (a colon-separated list), then LC_ALL, LC_MESSAGES and LANG, in that
// order. Empty names and names that are not valid UTF-8 are left out.
std::vector<std::string> preferred_ui_languages(const EnvironmentLookup& env);

// The same, read from this process's environment.
std::vector<std::string> preferred_ui_languages();

}  // namespace vt::core
