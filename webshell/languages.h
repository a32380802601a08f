// The user's languages as the web views should report them (navigator.language and
// Accept-Language). WebKit takes them from its context, not from the process locale, so a page
// would read "en-US" for a Russian user unless the shell hands them over.
#pragma once

#include <string>
#include <vector>

namespace vt::webshell {

// GLib's locale names in their order ("ru_RU.UTF-8", "ru_RU", "ru", "C") as BCP 47 tags
// ("ru-RU", "ru"): charset and modifier dropped, "_" made "-", duplicates and the C and POSIX
// locales left out.
std::vector<std::string> language_tags(const char* const* locale_names);

}  // namespace vt::webshell
