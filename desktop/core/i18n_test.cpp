/*
 * Checks placeholder filling on its own, from a table, and then the behaviour of tr() before a
 * language has been chosen.
 */
#include "desktop/core/i18n.h"

#include <gtest/gtest.h>

namespace vt::core {
namespace {

TEST(FillPlaceholders, FillsEachPlaceholderOnce) {
  struct Case {
    std::string text;
    Placeholders pairs;
    std::string expected;
  };
  // Unknown names and unclosed braces stay as they are, and a pair that matches nothing is
  // ignored. In "{{name}}" only the inner placeholder is replaced, which leaves the outer braces
  // around "a".
  const Case cases[] = {
      {"сервер ответил кодом {code} {detail}", {{"code", "404"}, {"detail", ""}},
       "сервер ответил кодом 404 "},
      {"{n} из {n}", {{"n", "3"}}, "3 из 3"},
      {"без замен", {{"absent", "x"}}, "без замен"},
      {"{missing} остаётся", {}, "{missing} остаётся"},
      // A value that looks like a later placeholder is inserted verbatim, never filled again.
      {"Не удалось: {name} — {error}", {{"name", "{error}.txt"}, {"error", "нет места"}},
       "Не удалось: {error}.txt — нет места"},
      {"{{name}}", {{"name", "a"}}, "{a}"},
      {"незакрытая {скобка", {{"скобка", "x"}}, "незакрытая {скобка"},
  };
  for (const auto& c : cases) EXPECT_EQ(fill_placeholders(c.text, c.pairs), c.expected) << c.text;
}

// The language is process-wide, so this holds only while no earlier code in the process has left
// another one set.
TEST(Translation, RussianUntilALanguageIsSet) {
  EXPECT_EQ(current_lang(), "ru");
  EXPECT_EQ(tr("Ключ не подошёл"), "Ключ не подошёл");
  EXPECT_EQ(tr("Сервер ответил кодом {code}", {{"code", "500"}}), "Сервер ответил кодом 500");
}

}  // namespace
}  // namespace vt::core
