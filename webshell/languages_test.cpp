#include "webshell/languages.h"

#include <gtest/gtest.h>

namespace vt::webshell {
namespace {

TEST(Languages, LocaleNamesBecomeTagsWithoutCharsetModifierOrTheCLocale) {
  struct Case {
    std::vector<const char*> names;
    std::vector<std::string> tags;
  };
  const Case cases[] = {
      {{"ru_RU.UTF-8", "ru_RU", "ru.UTF-8", "ru", "C"}, {"ru-RU", "ru"}},
      {{"be_BY.UTF-8@latin", "be_BY@latin", "be_BY", "be", "C"}, {"be-BY", "be"}},
      {{"C.UTF-8", "C"}, {}},
      {{"POSIX"}, {}},
      {{"pt_BR", "de_DE", "pt_BR.UTF-8"}, {"pt-BR", "de-DE"}},
      {{}, {}},
  };
  for (auto c : cases) {
    c.names.push_back(nullptr);
    EXPECT_EQ(language_tags(c.names.data()), c.tags) << (c.names[0] ? c.names[0] : "(none)");
  }
  EXPECT_TRUE(language_tags(nullptr).empty());
}

}  // namespace
}  // namespace vt::webshell
