/*
 * Checks the dictionary rules at two levels: single files as bytes built in memory, and whole
 * folders written to a temporary directory. Both build their input from key and value pairs, which
 * one helper turns into well-formed bytes; a fault is then put in through the pairs or by editing
 * the finished bytes. Expected line numbers follow from that layout, so a change to the sample
 * entries or to the helper moves them. Expected messages are compared as parts of the real ones,
 * and a failed check prints all the problems found.
 */
#include "tools/i18n_check/dictionary_rules.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "base/build_tokens.h"
#include "base/testing/temp_folder.h"

namespace vt::ui {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

std::string file_of(const Entries& entries) {
  std::string out = "{\r\n";
  for (size_t i = 0; i < entries.size(); ++i) {
    // The comma follows every entry but the last: with four entries, i = 3 makes 4 < 4 false and
    // the line ends in a bare CR LF.
    out += "  " + nlohmann::json(entries[i].first).dump() + ": " +
           nlohmann::json(entries[i].second).dump() + (i + 1 < entries.size() ? ",\r\n" : "\r\n");
  }
  return out + "}\r\n";
}

// A small English dictionary with one entry of each kind (lines 2 to 5).
Entries english() {
  return {
      {"Нет связи с сервером: {error}", "No connection to the server: {error}"},
      {"файл|файла|файлов", "file|files"},
      {"Откройте «Настройки»", "Open “Settings”"},
      {"Файлы отправляются на @API_HOST@.", "Files are sent to @API_HOST@."},
  };
}

// Names stand without the @ signs that surround them in the texts. SITE must stay out of this
// list, since one case expects @SITE@ to be unknown.
const std::vector<std::string> kTokens = {"API_HOST", "DIRECT_UPLOAD_HOST"};

// An empty list prints as "(none)", so a failed expectation shows plainly that nothing was
// reported.
std::string describe(const std::vector<Problem>& problems) {
  std::string out;
  for (const auto& p : problems) out += "\n  " + p.file + ":" + std::to_string(p.line) + ": " + p.message;
  return out.empty() ? "\n  (none)" : out;
}

// Changes the first occurrence only. When the pattern is not found the text comes back unchanged,
// so a fault case that no longer fits the sample entries fails for want of its problem.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(DictionaryRules, WellFormedFilesPass) {
  struct Case {
    const char* lang;
    Entries entries;
  };
  // The Kazakh value names {total} before {done}, the reverse of its key: placeholders are matched
  // by name, not by position. The German path covers an escaped backslash next to quotation marks,
  // and the Spanish file shows that a dictionary without entries is well formed by itself.
  const Case cases[] = {
      {"en", english()},
      {"uk", {{"файл|файла|файлов", "файл|файли|файлів"}, {"КБ", "КБ"}}},
      {"kk", {{"файл|файла|файлов", "файл"}, {"Скачано {done} из {total}",
                                              "{total} ішінен {done} жүктеп алынды"}}},
      {"de", {{"Откройте «Настройки»", "Öffnen Sie „Einstellungen“"},
              {"Путь \\ «x»", "Pfad \\ „x“"}}},
      {"es", {}},
  };
  for (const auto& c : cases) {
    const auto checked = check_dictionary(c.lang, file_of(c.entries), kTokens);
    EXPECT_TRUE(checked.problems.empty()) << c.lang << describe(checked.problems);
    // The key count is compared too, so a check that gave up early without a problem would not
    // pass.
    EXPECT_EQ(checked.keys.size(), c.entries.size()) << c.lang;
  }
}

TEST(DictionaryRules, EachFaultIsReportedOnItsLine) {
  struct Case {
    const char* what;
    const char* lang;
    std::function<std::string()> bytes;
    size_t line;
    const char* message;
  };
  auto with_value = [](size_t index, std::string value) {
    return [=] {
      auto entries = english();
      entries[index].second = value;
      return file_of(entries);
    };
  };
  auto with_entries = [](Entries entries) { return [=] { return file_of(entries); }; };
  const std::string good = file_of(english());
  const Case cases[] = {
      {"byte-order mark", "en", [&] { return "\xEF\xBB\xBF" + good; }, 1, "byte-order mark"},
      {"LF-only line", "en", [&] { return replaced(good, "{error}\",\r\n", "{error}\",\n"); }, 2,
       "LF without CR"},
      {"CR without LF", "en", [&] { return replaced(good, "files\",\r\n", "files\",\r"); }, 3,
       "CR without LF"},
      {"no line end at the end", "en", [&] { return good.substr(0, good.size() - 2); }, 6,
       "last line does not end in CR LF"},
      {"missing placeholder", "en", with_value(0, "No connection to the server"), 2,
       "missing {error}"},
      {"renamed placeholder", "en", with_value(0, "No connection to the server: {err}"), 2,
       "missing {error}; unexpected {err}"},
      {"extra placeholder", "en", with_value(0, "No connection: {error} {code}"), 2,
       "unexpected {code}"},
      {"three forms in English", "en", with_value(1, "file|files|filez"), 3,
       "3 forms, en needs 2"},
      {"one form in English", "en", with_value(1, "files"), 3, "1 forms, en needs 2"},
      {"two forms in Ukrainian", "uk", with_entries({{"файл|файла|файлов", "файл|файли"}}),
       2, "2 forms, uk needs 3"},
      {"two forms in Kazakh", "kk", with_entries({{"день|дня|дней", "күн|күндер"}}), 2,
       "2 forms, kk needs 1"},
      {"empty plural form", "en", with_value(1, "file|"), 3, "empty form"},
      {"bar outside a plural set", "en", with_value(0, "No connection | {error}"), 2,
       "not a plural set"},
      {"duplicate key", "en",
       [] {
         auto entries = english();
         entries.push_back({"файл|файла|файлов", "file|files"});
         return file_of(entries);
       },
       6, "duplicate key, first on line 3"},
      {"empty value", "en", with_value(2, ""), 4, "empty value"},
      {"blank value", "en", with_value(2, "Open “Settings” "), 4, "white space"},
      {"key with a trailing blank", "en",
       with_entries({{"Выход ", "Quit"}}), 2, "key begins or ends with white space"},
      {"value not a string", "en", [&] { return replaced(good, "\"file|files\"", "2"); }, 3,
       "not a string"},
      {"indent of four", "en", [&] { return replaced(good, "  \"файл", "    \"файл"); }, 3,
       "two blanks"},
      {"tab indent", "en", [&] { return replaced(good, "  \"файл", "\t\"файл"); }, 3,
       "two blanks"},
      {"missing comma", "en", [&] { return replaced(good, "files\",\r\n", "files\"\r\n"); }, 3,
       "does not end with a comma"},
      {"trailing comma", "en", [&] { return replaced(good, "@.\"\r\n}", "@.\",\r\n}"); }, 5,
       "last entry ends with a comma"},
      {"two entries on a line", "en",
       [&] { return replaced(good, "files\",\r\n  \"", "files\", \""); }, 3, "not one"},
      {"escaped letters", "en", [&] { return replaced(good, "\"file|files\"", "\"\\u0066ile|files\""); },
       3, "not written as"},
      {"invalid UTF-8", "en", [&] { return replaced(good, "Open “", "Open \xC3 “"); }, 4, "UTF-8"},
      {"guillemets in English", "en", with_value(2, "Open «Settings»"), 4, "English uses"},
      {"guillemets in German", "de",
       with_entries({{"Откройте «Настройки»", "Öffnen Sie «Einstellungen»"}}), 2,
       "German uses"},
      {"dropped build token", "en", with_value(3, "Files are sent to the server."), 5,
       "build tokens differ from the key: missing @API_HOST@"},
      {"unknown build token", "en",
       with_entries({{"На @SITE@", "To @SITE@"}}), 2, "unknown build token @SITE@"},
      {"not an object", "en", [] { return std::string("[\r\n]\r\n"); }, 2, "not one JSON object"},
  };
  for (const auto& c : cases) {
    const auto problems = check_dictionary(c.lang, c.bytes(), kTokens).problems;
    // One fault may bring further problems with it, so the expected one only has to be among them.
    // Line and message must match in the same problem.
    const bool found = std::any_of(problems.begin(), problems.end(), [&](const Problem& p) {
      return p.line == c.line && p.message.find(c.message) != std::string::npos;
    });
    EXPECT_TRUE(found) << c.what << ": expected line " << c.line << " \"" << c.message << "\", got"
                       << describe(problems);
  }
}

class DictionaryFolder : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running. With an empty path the files would be
  // written relative to the working directory.
  void SetUp() override { ASSERT_FALSE(folder.path().empty()); }

  // Binary mode keeps Windows from turning each LF into CR LF, which would spoil the line ends
  // under test. The stream is a temporary, so the file is closed before the next statement reads
  // it.
  void write(const std::string& name, const std::string& bytes) {
    std::ofstream(folder.path() / name, std::ios::binary) << bytes;
  }

  vt::testing::TempFolder folder{"vt_i18n_rules"};
};

TEST_F(DictionaryFolder, EveryFileHoldsTheReferenceKeysInOrder) {
  auto reordered = english();
  std::swap(reordered[1], reordered[2]);
  auto shorter = english();
  shorter.pop_back();
  write("en.json", file_of(english()));
  write("de.json", file_of({{"Нет связи с сервером: {error}", "Keine Verbindung: {error}"},
                            {"Откройте «Настройки»", "Öffnen Sie „Einstellungen“"},
                            {"файл|файла|файлов", "Datei|Dateien"},
                            {"Файлы отправляются на @API_HOST@.", "An @API_HOST@."}}));
  write("es.json", file_of(shorter));
  write("fr.json", file_of(english()));
  write("notes.txt", "not a dictionary");

  const auto problems = check_folder(folder.path(), {});
  auto has = [&](const std::string& file, size_t line, const std::string& text) {
    return std::any_of(problems.begin(), problems.end(), [&](const Problem& p) {
      return p.file == file && p.line == line && p.message.find(text) != std::string::npos;
    });
  };
  EXPECT_TRUE(has("de.json", 3, "same keys in another order")) << describe(problems);
  EXPECT_TRUE(has("es.json", 5, "missing 1, first \"Файлы отправляются на @API_HOST@.\""))
      << describe(problems);
  EXPECT_TRUE(has("fr.json", 0, "not a dictionary language")) << describe(problems);
  // The exact count also proves that notes.txt is passed over and that each wrong file gives a
  // single problem.
  EXPECT_EQ(problems.size(), 3u) << describe(problems);
}

TEST_F(DictionaryFolder, MissingLanguagesCountOnlyWhenAllAreRequired) {
  write("en.json", file_of(english()));
  EXPECT_TRUE(check_folder(folder.path(), {}).empty());

  FolderCheck all;
  all.require_all = true;
  std::vector<std::string> missing;
  for (const auto& p : check_folder(folder.path(), all)) {
    EXPECT_EQ(p.message, "missing");
    missing.push_back(p.file);
  }
  // The comparison covers the order as well: the languages of kDictionaryLanguages without en,
  // which is present.
  EXPECT_EQ(missing, (std::vector<std::string>{"uk.json", "be.json", "kk.json", "de.json",
                                               "es.json"}));
}

TEST_F(DictionaryFolder, EmbeddedAndGeneratedCopiesMustEqualTheFilledFiles) {
  const std::string source = file_of(english());
  const std::string filled = vt::fill_build_tokens(source, vt::i18n_build_tokens());
  ASSERT_NE(filled, source);  // the fixture carries a token, so filling shows
  write("en.json", source);
  std::filesystem::create_directory(folder.path() / "generated");
  std::ofstream(folder.path() / "generated" / "en.json", std::ios::binary) << filled;

  struct Case {
    const char* what;
    // The table owns these lists because FolderCheck::embedded is only a span; they must live
    // until check_folder returns.
    std::vector<vt::EmbeddedDictionary> embedded;
    const char* message;  // nullptr: no problem
  };
  const std::string stale = filled + " ";
  const Case cases[] = {
      {"same bytes", {{"en", filled}}, nullptr},
      {"unfilled tokens", {{"en", source}}, "embeds other bytes"},
      {"stale bytes", {{"en", stale}}, "embeds other bytes"},
      {"not embedded", {}, "not embedded"},
      {"embedded but deleted", {{"en", filled}, {"de", filled}}, "no longer in the folder"},
  };
  for (const auto& c : cases) {
    FolderCheck options;
    // With this flag set, an empty list means that nothing is embedded and is reported, as the
    // "not embedded" case expects.
    options.compare_embedded = true;
    options.embedded = c.embedded;
    // The generated copy holds the filled bytes throughout the loop, so the one problem of a case
    // can only come from the embedded list.
    options.generated = folder.path() / "generated";
    const auto problems = check_folder(folder.path(), options);
    if (!c.message) {
      EXPECT_TRUE(problems.empty()) << c.what << describe(problems);
    } else {
      // A fatal check, because the next statement reads problems[0].
      ASSERT_EQ(problems.size(), 1u) << c.what << describe(problems);
      EXPECT_NE(problems[0].message.find(c.message), std::string::npos)
          << c.what << describe(problems);
    }
  }

  // Opening the file again truncates it, so the copy now holds the unfilled tokens. Embedded
  // dictionaries are not compared below, which leaves the generated copy as the only source of a
  // problem.
  std::ofstream(folder.path() / "generated" / "en.json", std::ios::binary) << source;
  FolderCheck generated_only;
  generated_only.generated = folder.path() / "generated";
  const auto problems = check_folder(folder.path(), generated_only);
  ASSERT_EQ(problems.size(), 1u) << describe(problems);
  EXPECT_NE(problems[0].message.find("generated copy differs"), std::string::npos);
}

}  // namespace
}  // namespace vt::ui
