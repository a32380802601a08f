/*
 * Runs the text scan on small source snippets, then the whole chain from a folder tree to the
 * reported problems. The snippets are themselves C++ held in literals, so their escapes and raw
 * delimiters have to be read at two levels: the compiler's and the scanner's.
 */
#include "tools/i18n_check/source_texts.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/testing/temp_folder.h"

namespace vt::ui {
namespace {

// Keeps the texts alone; file and line have their own test below.
std::vector<std::string> texts_of(std::string_view source) {
  std::vector<std::string> out;
  for (const auto& found : texts_passed_to_tr(source, "a.cpp")) out.push_back(found.text);
  return out;
}

TEST(SourceTexts, FindsWhatTheCompilerHandsToTr) {
  struct Case {
    const char* what;
    const char* source;
    std::vector<std::string> texts;
  };
  // Delimiters such as -- and src are needed where the snippet itself contains )" and would end a
  // plain raw string early. In the escapes case \x41 and \101 both give A.
  const Case cases[] = {
      {"plain call", R"(return fail(tr("Окно {label} не найдено", {{"label", l}}));)", {"Окно {label} не найдено"}},
      {"qualified calls", R"(vt::tr("А"); core::tr ( "Б" );)", {"А", "Б"}},
      {"split over lines", "tr(\"Не удалось связаться с уже \"\n   // why\n   \"запущенной копией\",\n {})",
       {"Не удалось связаться с уже запущенной копией"}},
      {"first literal on the next line", "tr(\n    \"Команда {command} не найдена\")", {"Команда {command} не найдена"}},
      {"a table's text", R"({E_INVALIDARG, tr_noop("Параметр задан неверно."), Kind::Bad})", {"Параметр задан неверно."}},
      {"escapes", R"(tr("«\"a\"»\t\\ \x41\101\u00e9"))", {"«\"a\"»\t\\ AAé"}},
      {"raw string", R"--(tr(R"(a "b" c)"))--", {"a \"b\" c"}},
      {"other names", R"(str("x"); attr("y"); tr_text("z"); tr2("w");)", {}},
      {"no literal first", R"(tr(text); tr(name + "x"); std::string tr(std::string_view text);)", {}},
      {"in comments", "// tr(\"а\")\n/* tr(\"б\") */ tr(\"в\")", {"в"}},
      {"inside a string", R"src(run("tr(\"а\")"); run(R"x(tr("б"))x"); tr("в"))src", {"в"}},
      {"after a character literal", R"src(c == '"' ? tr("а") : tr("б"); n = 1'000; tr("в"))src", {"а", "б", "в"}},
  };
  for (const auto& c : cases) EXPECT_EQ(texts_of(c.source), c.texts) << c.what;
}

TEST(SourceTexts, NamesTheLineOfTheCall) {
  const auto found = texts_passed_to_tr("int a;\n\nauto m = tr(\n  \"Раз\"\n  \"два\");\nx = tr(\"Три\");\n", "w/s.cpp");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].file, "w/s.cpp");
  EXPECT_EQ(found[0].line, 3u);
  EXPECT_EQ(found[0].text, "Раздва");
  EXPECT_EQ(found[1].line, 6u);
}

TEST(SourceTexts, EveryNativeTextNeedsAnEntryButTestsAndFakesDoNot) {
  vt::testing::TempFolder root{"vt_i18n_sources"};
  ASSERT_FALSE(root.path().empty());
  auto write = [&](const std::string& name, const std::string& text) {
    std::filesystem::create_directories((root.path() / name).parent_path());
    std::ofstream(root.path() / name, std::ios::binary) << text;
  };
  write("webshell/shell.cpp", "x = tr(\"Известный\");\n\ny = tr(\"Новый текст\");\n");
  write("webshell/shell.h", "// tr(\"В комментарии\")\n");
  // This file and the next three hold tr() calls that must not count, by their name ending, the
  // testdata folder or the extension.
  write("webshell/shell_test.cpp", "tr(\"Только в тесте\");");
  write("webshell/tray_fake.h", "tr(\"Только в подделке\");");
  write("webshell/testdata/probe.cpp", "tr(\"Данные теста\");");
  write("webshell/notes.txt", "tr(\"Не код\");");
  write("desktop/core/a.cpp", "tr_noop(\"Из таблицы\")");

  // The folders are read in the order given, so webshell comes before desktop in the result
  // although it sorts after it.
  const std::vector<std::filesystem::path> folders = {root.path() / "webshell", root.path() / "desktop"};
  const std::vector<std::string> keys = {"Известный"};
  const auto problems = texts_without_entry(native_texts(folders), keys);
  // The exact count proves the exclusions: any text let in from a comment, test, fake or note
  // would add a problem.
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[0].file, "webshell/shell.cpp");
  EXPECT_EQ(problems[0].line, 3u);
  EXPECT_NE(problems[0].message.find("\"Новый текст\""), std::string::npos) << problems[0].message;
  EXPECT_EQ(problems[1].file, "desktop/core/a.cpp");
  EXPECT_NE(problems[1].message.find("\"Из таблицы\""), std::string::npos) << problems[1].message;
}

}  // namespace
}  // namespace vt::ui
