// The page command that hands a page the interface language, the stored choice, the list of
// languages and the dictionary in force.
#pragma once

#include <nlohmann/json.hpp>

#include "desktop/core/app/app.h"

namespace vt::commands {

// {"lang", "setting", "langs", "dict"} in this order.
nlohmann::ordered_json i18n_info(const core::App& app);

}  // namespace vt::commands
