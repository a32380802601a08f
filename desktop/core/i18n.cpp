#include "desktop/core/i18n.h"

#include <mutex>
#include <shared_mutex>

namespace vt::core {
namespace {

std::shared_mutex lang_mutex;
std::string CURRENT_LANG;  // empty until the start-up sets it; reads as Russian

}  // namespace

std::string current_lang() {
  std::shared_lock lock(lang_mutex);
  return CURRENT_LANG.empty() ? std::string("ru") : CURRENT_LANG;
}

void set_current_language(std::string_view code) {
  std::unique_lock lock(lang_mutex);
  CURRENT_LANG.assign(code);
}

std::string tr(std::string_view text) {
  // Dictionaries for the other languages are added with the language files.
  return std::string(text);
}

std::string fill_placeholders(std::string_view text, const Placeholders& pairs) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t open = text.find('{', pos);
    if (open == std::string_view::npos) break;
    size_t close = text.find('}', open + 1);
    if (close == std::string_view::npos) break;
    std::string_view name = text.substr(open + 1, close - open - 1);
    const std::string* value = nullptr;
    for (const auto& [key, val] : pairs) {
      if (key == name) {
        value = &val;
        break;
      }
    }
    out.append(text.substr(pos, open - pos));
    if (value) {
      out.append(*value);
      pos = close + 1;
    } else {
      // Not ours: keep the brace and look again just after it, so "{{name}" still fills.
      out.push_back('{');
      pos = open + 1;
    }
  }
  out.append(text.substr(pos));
  return out;
}

std::string tr(std::string_view text, const Placeholders& pairs) {
  return fill_placeholders(tr(text), pairs);
}

}  // namespace vt::core
