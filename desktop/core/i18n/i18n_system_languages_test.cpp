/*
 * Runs preferred_ui_languages() on environments given as maps, so the variables of the real
 * process have no influence on the result. Each case compares the whole list, which checks order
 * as well as content.
 */
#include "desktop/core/i18n/i18n_system_languages.h"

#include <gtest/gtest.h>

#include <map>

namespace vt::core {
namespace {

TEST(PreferredUiLanguages, ReadsLanguageThenTheLocaleVariables) {
  using Env = std::map<std::string, std::string>;
  using List = std::vector<std::string>;
  struct Case {
    Env env;
    List expected;
  };
  const Case cases[] = {
      {{}, {}},
      {{{"LANG", "uk_UA.UTF-8"}}, {"uk_UA.UTF-8"}},
      {{{"LANGUAGE", "de:en_GB"}, {"LANG", "ru_RU.UTF-8"}}, {"de", "en_GB", "ru_RU.UTF-8"}},
      {{{"LANG", "de_DE"}, {"LC_MESSAGES", "kk_KZ"}, {"LC_ALL", "be_BY"}},
       {"be_BY", "kk_KZ", "de_DE"}},
      // Empty names, set-but-empty variables and names that are not UTF-8 are left out.
      {{{"LANGUAGE", "::es::"}, {"LC_ALL", ""}, {"LANG", "C"}}, {"es", "C"}},
      {{{"LANGUAGE", "\xff\xfe:uk"}, {"LANG", "k\xc3"}}, {"uk"}},
      {{{"LANG", "\xe2\x82"}}, {}},
      {{{"LANG", "\xc0\xaf"}}, {}},  // over-long form of "/"
      {{{"LANGUAGE", "ру"}}, {"ру"}},
  };
  for (const auto& c : cases) {
    // A key absent from the map gives nullopt, while a key with an empty value gives an empty
    // string, so unset and set-but-empty variables are tested as different inputs.
    const auto lookup = [&](std::string_view name) -> std::optional<std::string> {
      const auto found = c.env.find(std::string(name));
      if (found == c.env.end()) return std::nullopt;
      return found->second;
    };
    const auto names = preferred_ui_languages(lookup);
    // The first expected name only labels a failure; front() must not be called on an empty list.
    EXPECT_EQ(names, c.expected) << (c.expected.empty() ? "" : c.expected.front());
  }
}

}  // namespace
}  // namespace vt::core
