#include "base/translate.h"

#include <gtest/gtest.h>

namespace vt {
namespace {

TEST(FillPlaceholders, FillsEachPlaceholderOnce) {
  struct Case {
    std::string text;
    Placeholders pairs;
    std::string expected;
  };
  const Case cases[] = {
      {"сервер ответил кодом {code} {detail}", {{"code", "404"}, {"detail", ""}},
       "сервер ответил кодом 404 "},
      {"{n} из {n}", {{"n", "3"}}, "3 из 3"},
      {"без замен", {{"absent", "x"}}, "без замен"},
      {"{missing} остаётся", {}, "{missing} остаётся"},
      // A value that looks like a later placeholder is inserted verbatim, never filled again.
      {"Не удалось: {name} — {error}", {{"name", "{error}.txt"}, {"error", "нет места"}},
       "Не удалось: {error}.txt — нет места"},
      {"{error}: {name}", {{"name", "{error}"}, {"error", "x"}}, "x: {error}"},
      {"{{name}}", {{"name", "a"}}, "{a}"},
      {"незакрытая {скобка", {{"скобка", "x"}}, "незакрытая {скобка"},
  };
  for (const auto& c : cases) EXPECT_EQ(fill_placeholders(c.text, c.pairs), c.expected) << c.text;
}

TEST(Translate, TextsStayAsWrittenUntilATranslatorIsInstalled) {
  install_translator(nullptr);
  EXPECT_EQ(tr("Отказано в доступе"), "Отказано в доступе");

  install_translator([](std::string_view text) { return "[" + std::string(text) + "]"; });
  EXPECT_EQ(tr("Окно {label} не найдено", {{"label", "main"}}), "[Окно main не найдено]");
  // The value is filled after translation, so a value is never translated itself.
  EXPECT_EQ(tr("{name}", {{"name", "Отказано"}}), "[Отказано]");

  install_translator(nullptr);
  EXPECT_EQ(tr("Отказано в доступе"), "Отказано в доступе");
}

}  // namespace
}  // namespace vt
