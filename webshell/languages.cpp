#include "webshell/languages.h"

#include <algorithm>

namespace vt::webshell {

std::vector<std::string> language_tags(const char* const* locale_names) {
  std::vector<std::string> tags;
  for (const char* const* name = locale_names; name && *name; ++name) {
    std::string tag(*name);
    tag = tag.substr(0, tag.find_first_of(".@"));
    if (tag.empty() || tag == "C" || tag == "POSIX") continue;
    std::replace(tag.begin(), tag.end(), '_', '-');
    if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(std::move(tag));
  }
  return tags;
}

}  // namespace vt::webshell
