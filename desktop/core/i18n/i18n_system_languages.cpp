/*
 * Collects locale names from environment variables in order of preference. The overload that takes
 * a lookup does the work, and the other one hands it std::getenv. Names stay as written,
 * duplicates included; cutting them to a language code is left to the caller.
 */
#include "desktop/core/i18n/i18n_system_languages.h"

#include <cstdlib>

namespace vt::core {
namespace {

bool is_valid_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t extra = 0;
    unsigned min = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, min = 0x10000;
    } else {
      return false;
    }
    // A sequence cut off by the end is refused before its bytes are read: "\xe2\x82" needs two
    // bytes after the lead and has one.
    if (text.size() - i <= extra) return false;
    unsigned code = lead & (0x3F >> extra);
    for (size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Refuses over-long forms, surrogates and values past the Unicode range. C0 AF decodes to
    // 0x2F, below the 0x80 minimum for two bytes.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

void add_name(std::vector<std::string>& names, std::string_view name) {
  if (name.empty() || !is_valid_utf8(name)) return;
  names.emplace_back(name);
}

}  // namespace

std::vector<std::string> preferred_ui_languages(const EnvironmentLookup& env) {
  std::vector<std::string> names;
  if (auto list = env("LANGUAGE")) {
    std::string_view rest = *list;
    while (true) {
      const size_t colon = rest.find(':');
      // On the last name `colon` is npos, so substr() takes all that remains.
      add_name(names, rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto value = env(variable)) add_name(names, *value);
  }
  return names;
}

std::vector<std::string> preferred_ui_languages() {
  return preferred_ui_languages([](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  });
}

}  // namespace vt::core
