#include "desktop/core/settings/utf8.h"

#include <gtest/gtest.h>

namespace vt::core {
namespace {

TEST(ValidUtf8, ReplacesEachBrokenSequenceAndKeepsWhatFollows) {
  struct Case {
    std::string text;
    std::string valid;
  };
  const Case cases[] = {
      {"", ""},
      {"plain \"ascii\"\n", "plain \"ascii\"\n"},
      {"\xD0\x90\xF0\x9F\x98\x80\x7F", "\xD0\x90\xF0\x9F\x98\x80\x7F"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xC3\"x", "\xEF\xBF\xBD\"x"},                          // a lead byte never eats ASCII
      {"\xE2\x82", "\xEF\xBF\xBD"},                            // cut short at the end
      {"\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},                // lone continuation bytes
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                // overlong "/"
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(valid_utf8(c.text), c.valid) << testing::PrintToString(c.text);
}

TEST(OnlyWhiteSpace, CountsEveryUnicodeSpaceAndNothingElse) {
  struct Case {
    std::string text;
    bool blank;
  };
  const Case cases[] = {
      {"", true},
      {" \t\r\n\f\v", true},
      {"\xC2\xA0\xE2\x80\x83\xE3\x80\x80", true},  // no-break, em and ideographic spaces
      {"\xE2\x80\xA8\xE2\x80\xA9\xC2\x85", true},  // line and paragraph separators, NEL
      {"\xC2\xA0" "Fixes", false},
      {"\xE2\x80\x8B", false},                      // a zero-width space is no white space
      {" \xFF ", false},                              // nor is a byte that is not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(only_white_space(c.text), c.blank) << testing::PrintToString(c.text);
}

TEST(LowerCaseFull, MapsEveryAlphabetAndLetsOneCharacterBecomeSeveral) {
  struct Case {
    std::string text;
    std::string lower;
  };
  const Case cases[] = {
      {"", ""},
      {"Report.TMP", "report.tmp"},
      {"ФОТО/Ёлка", "фото/ёлка"},
      {"ΟΔΟΣ ΣΑΣ", "οδος σας"},        // a capital sigma that ends a word becomes the final sigma
      {"\xC4\xB0", "i\xCC\x87"},      // capital I with dot: two characters in lower case
      {"STRASSE \xE1\xBA\x9E", "strasse \xC3\x9F"},  // capital sharp s
      {"A\xFF", "a\xEF\xBF\xBD"},     // broken UTF-8 is replaced first
  };
  for (const auto& c : cases) EXPECT_EQ(lower_case_full(c.text), c.lower) << c.text;
}

}  // namespace
}  // namespace vt::core
