/*
 * Answers with the language state of the interface, mixing the dictionary in force in this process
 * with the choice stored on disk. Unreadable settings are no error here: "setting" is then an
 * empty string.
 */
#include "desktop/commands/about/i18n_info.h"

#include "desktop/core/i18n/i18n.h"
#include "desktop/core/settings/settings.h"

namespace vt::commands {

nlohmann::ordered_json i18n_info(const core::App& app) {
  // Each language under its own name, so a person finds theirs whatever language is shown.
  static const std::pair<const char*, const char*> kLanguageNames[] = {
      {"ru", "Русский"}, {"en", "English"}, {"uk", "Українська"}, {"be", "Беларуская"},
      {"kk", "Қазақша"}, {"de", "Deutsch"}, {"es", "Español"},
  };
  auto settings = core::load_settings(app.folders);
  nlohmann::ordered_json langs = nlohmann::ordered_json::array();
  // Each entry becomes a two-element array, code first.
  for (const auto& [code, name] : kLanguageNames) langs.push_back({code, name});
  nlohmann::ordered_json dict = nlohmann::ordered_json::object();
  // Starting from an empty object makes an empty dictionary go out as {} and not as null.
  for (const auto& [source, translation] : core::current_dictionary()) dict[source] = translation;
  return {{"lang", core::current_lang()},
          {"setting", settings ? settings->language : std::string()},
          {"langs", std::move(langs)},
          {"dict", std::move(dict)}};
}

}  // namespace vt::commands
