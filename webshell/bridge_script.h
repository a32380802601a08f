// The source of the page-side global object, with the window's token and the page scheme
// filled in.
#pragma once

#include <string>
#include <string_view>

namespace vt::webshell {

std::string bridge_script(std::string_view token, std::string_view page_scheme);

}  // namespace vt::webshell
