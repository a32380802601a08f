#include "base/dictionary.h"

#include <nlohmann/json.hpp>

namespace vt {

Dictionary parse_dictionary(std::string_view json_text) {
  // Non-throwing parse: a damaged text must never take the program down.
  const auto parsed = nlohmann::json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return {};
  Dictionary out;
  for (const auto& [source, translation] : parsed.items()) {
    if (!translation.is_string()) return {};
    const auto& text = translation.get_ref<const std::string&>();
    if (text.empty()) continue;
    out.emplace(source, text);
  }
  return out;
}

}  // namespace vt
