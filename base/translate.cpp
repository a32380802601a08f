/*
 * Passes texts through one process-wide function pointer and then fills the named marks in what
 * comes back.
 */
#include "base/translate.h"

#include <atomic>
#include <optional>

#include "base/fill_marked_names.h"

namespace vt {
namespace {

std::atomic<Translator> TRANSLATOR{nullptr};

}  // namespace

void install_translator(Translator translator) { TRANSLATOR.store(translator); }

std::string tr(std::string_view text) {
  // Loaded once, so an install on another thread cannot change the pointer between the test and
  // the call.
  const Translator translator = TRANSLATOR.load();
  return translator ? translator(text) : std::string(text);
}

std::string fill_placeholders(std::string_view text, const Placeholders& pairs) {
  return fill_marked_names(text, '{', '}', [&](std::string_view name) -> std::optional<std::string> {
    for (const auto& [key, value] : pairs) {
      // The first pair with a matching key wins.
      if (key == name) return value;
    }
    return std::nullopt;
  });
}

std::string tr(std::string_view text, const Placeholders& pairs) {
  return fill_placeholders(tr(text), pairs);
}

}  // namespace vt
