#include "desktop/core/i18n/i18n.h"

#include <gtest/gtest.h>

namespace vt::core {
namespace {

// Each test runs in a process of its own under CTest; restore Russian for plain runs.
struct LanguageGuard {
  ~LanguageGuard() { set_current_language(""); }
};

TEST(Languages, OnlyTheSevenExactCodesAreSupported) {
  for (const char* code : {"ru", "en", "uk", "be", "kk", "de", "es"})
    EXPECT_TRUE(is_supported_lang(code)) << code;
  for (const char* code : {"", "EN", "Ru", "fr", "en-US", "eng", "e", "ru "})
    EXPECT_FALSE(is_supported_lang(code)) << code;
}

TEST(Languages, ResolveTakesTheSettingOrTheFirstPreferredLanguage) {
  using List = std::vector<std::string>;
  struct Case {
    std::string setting;
    List preferred;
    std::string expected;
  };
  const Case cases[] = {
      {"de", {"uk-UA"}, "de"},                     // a supported setting wins
      {"", {"uk-UA"}, "uk"},
      {"", {"pt-BR", "ru-RU"}, "en"},              // only the first name counts
      {"", {"KK-kz"}, "kk"},
      {"", {}, "en"},
      {"fr", {"be-BY"}, "be"},                     // an unsupported setting asks the system
      {"EN", {"es-ES"}, "es"},
      {"", {"zh-Hans-CN"}, "en"},
      {"", {"uk_UA.UTF-8"}, "uk"},                 // the Linux forms of the same names
      {"", {"de.UTF-8"}, "de"},
      {"", {"be@latin"}, "be"},
      {"", {"ru_RU"}, "ru"},
      {"", {"C.UTF-8", "de_DE"}, "en"},
      {"", {"EN"}, "en"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_language(c.setting, [&] { return c.preferred; }), c.expected)
        << "setting '" << c.setting << "', first '" << (c.preferred.empty() ? "" : c.preferred[0])
        << "'";
  }
  EXPECT_EQ(resolve_language("", nullptr), "en");
}

TEST(Translation, RussianNeverConsultsADictionary) {
  if (dictionaries_loaded()) GTEST_SKIP() << "needs a fresh process; CTest runs each test alone";
  LanguageGuard guard;
  EXPECT_EQ(current_lang(), "ru");
  EXPECT_EQ(tr("Ключ не подошёл"), "Ключ не подошёл");
  EXPECT_EQ(tr("Сервер ответил кодом {code}", {{"code", "500"}}), "Сервер ответил кодом 500");
  set_current_language("ru");
  EXPECT_EQ(tr("Ключ не подошёл"), "Ключ не подошёл");
  EXPECT_TRUE(current_dictionary().empty());
  EXPECT_FALSE(dictionaries_loaded());
}

TEST(Translation, EnglishUsesTheCompiledInDictionary) {
  LanguageGuard guard;
  set_current_language("en");
  EXPECT_EQ(tr("Ключ не подошёл"), "The key did not work");
  EXPECT_EQ(tr("Нет связи с сервером: {error}", {{"error", "таймаут"}}),
            "No connection to the server: таймаут");
  EXPECT_EQ(tr("Скачано {done} из {total}", {{"done", "3 МБ"}, {"total", "9 МБ"}}),
            "Downloaded 3 МБ of 9 МБ");
  // The key is the whole text, byte for byte.
  for (const char* near_miss : {"Ключ не подошёл ", "ключ не подошёл", "Ключ не подошёл\n",
                                "Ключ не подошел"})
    EXPECT_EQ(tr(near_miss), near_miss);
  // A text without an entry shows in Russian, its placeholders filled all the same.
  EXPECT_EQ(tr("Новый текст без перевода: {name}", {{"name", "a.txt"}}),
            "Новый текст без перевода: a.txt");
  EXPECT_TRUE(dictionaries_loaded());
  // Setting the language also translates the texts of the layers below the application.
  EXPECT_EQ(vt::tr("Ключ не подошёл"), "The key did not work");
}

TEST(Translation, CurrentDictionaryFollowsTheLanguage) {
  LanguageGuard guard;
  set_current_language("en");
  const Dictionary en = current_dictionary();
  ASSERT_TRUE(en.count("Выход"));
  EXPECT_EQ(en.at("Выход"), "Quit");
  set_current_language("ru");
  EXPECT_TRUE(current_dictionary().empty());
  set_current_language("fr");  // no such dictionary: Russian texts, nothing to hand to pages
  EXPECT_TRUE(current_dictionary().empty());
  EXPECT_EQ(tr("Выход"), "Выход");
}

TEST(ParseDictionary, AcceptsOnlyAnObjectOfStrings) {
  struct Case {
    std::string text;
    Dictionary expected;
  };
  const Case cases[] = {
      {"{\r\n  \"Выход\": \"Quit\",\r\n  \"Да\": \"Yes\"\r\n}\r\n",
       {{"Выход", "Quit"}, {"Да", "Yes"}}},
      {"{\"a\": \"b\"} \t\r\n", {{"a", "b"}}},
      // An empty translation counts as missing.
      {"{\"a\": \"\", \"c\": \"d\"}", {{"c", "d"}}},
      {"{\"a\": \"b\"} x", {}},
      {"{\"a\": \"b\"}{}", {}},
      {"[\"a\", \"b\"]", {}},
      {"{\"a\": 1, \"c\": \"d\"}", {}},
      {"{\"a\": {\"b\": \"c\"}}", {}},
      {"{\"a\": \"b\"", {}},
      {"{\"a\": \"\xff\"}", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_dictionary(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace vt::core
