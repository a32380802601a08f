/*
 * Pins down how patterns and hidden domains are compiled and how paths are matched against them.
 * Most tests apply settings through the public setters and then query, while the wildcard cases
 * call the matcher directly with code-point strings. The compiled lists are shared by the whole
 * process, so the fixture empties both after each test.
 */
#include "desktop/upload/exclusions/exclusions.h"

#include <gtest/gtest.h>

namespace vt::upload {
namespace {

class Exclusions : public ::testing::Test {
 protected:
  void TearDown() override {
    apply_exclude_patterns({});
    apply_hidden_domains({});
  }
};

TEST_F(Exclusions, PatternsCompileTrimmedWithoutCommentsOrRepeats) {
  // "\build\", "/build" and "build/" all reduce to "build", so one survives. "Build" differs when
  // repeats are judged and is lower-cased later, which is why "build" appears twice in the result.
  // "///" and the white-space entry end up empty and vanish.
  apply_exclude_patterns({" *.tmp ", "\\build\\", "/build", "build/", "Build", "build", "# old rule", "///",
                          " \t\u3000", "site/build", "a//b", "ФОТО"});
  EXPECT_EQ(exclude_patterns(), (std::vector<std::string>{"*.tmp", "build", "build", "site/build", "a//b", "фото"}));
}

TEST_F(Exclusions, PathsAgainstTheUsersPatterns) {
  struct Case {
    const char* pattern;
    const char* path;
    bool excluded;
  };
  const Case cases[] = {
      {"*.tmp", "docs/Report.TMP", true},
      {"*.tmp", "docs/report.tmp.txt", false},
      {"*.tmp", "cache.tmp/a.jpg", true},
      {"node_modules", "site/js/Node_Modules/x/y.js", true},
      {"\\build\\", "site/build/app.js", true},
      {"/build", "x/y/build", true},
      {"build/", "build", true},
      {"site/build", "site/build/app.js", true},
      {"site/build", "other/site/build/a.js", false},
      {"*/cache", "img/cache/a.png", true},
      {"*/cache", "img/sub/cache/a.png", false},
      {"**/cache", "img/sub/cache/a.png", false},
      {"img/?.png", "img/a.png", true},
      {"img/?.png", "img/ab.png", false},
      {"img/?.png", "img//a.png", true},  // empty parts of the path are dropped
      {"a//b", "a/b", false},
      {"a//b", "a//b", false},
      {"# old rule", "# old rule", false},
      {"*", "any/path", true},
      {"*", "", false},
      {"*", "///", false},
      {"ФОТО", "фото/a.jpg", true},
      {"ΟΔΟΣ", "οδος/a.jpg", true},   // the word's last sigma is the final one on both sides
      {"\u0130stanbul", "i\u0307stanbul", true},  // one character may lower-case to two
      // On this system a backslash is part of a file name: the path is not split there.
      {"build", "site\\build\\app.js", false},
      {"*.tmp", "docs\\report.tmp", true},
      {"site/build", "site\\build", false},
  };
  for (const auto& c : cases) {
    // Replaces the whole list, so a case sees its own pattern and none from the rows before it.
    apply_exclude_patterns({c.pattern});
    EXPECT_EQ(is_excluded_path(c.path), c.excluded) << c.pattern << " / " << c.path;
  }
}

TEST_F(Exclusions, NothingIsExcludedWithoutPatternsOrHiddenDomains) {
  for (const char* path : {"", "a", "site/img/a.png", "/", "photos/a.jpg"}) EXPECT_FALSE(is_excluded_path(path)) << path;
}

TEST_F(Exclusions, WildcardCornerCases) {
  struct Case {
    std::u32string pattern, text;
    bool match;
  };
  // Expected results rest on the whole text having to match: "abc" against "ab" fails with pattern
  // left over, and "ab" against "abc" with text left over. "*.png" on "x.png.png" needs the star
  // to grow past the first ".png".
  const Case cases[] = {
      {U"", U"", true},         {U"*", U"", true},          {U"**", U"abc", true},     {U"?", U"", false},
      {U"a*", U"a", true},      {U"*a", U"ba", true},        {U"*a", U"b/a", false},    {U"a*c", U"abbbc", true},
      {U"a*c", U"ab/c", false}, {U"a?c", U"a/c", false},     {U"a/c", U"a/c", true},    {U"*.png", U"x.png.png", true},
      {U"a*b*c", U"aXbYbZc", true}, {U"abc", U"ab", false}, {U"ab", U"abc", false},
  };
  for (const auto& c : cases) EXPECT_EQ(wildcard_match(c.pattern, c.text), c.match);
}

TEST_F(Exclusions, HiddenDomainsCoverOnlyTheFirstPart) {
  apply_hidden_domains({" Photos ", " \t ", "", "ВИДЕО", "photos"});
  // Unlike patterns, repeated domain names are kept, so " Photos " and "photos" leave two equal
  // entries.
  EXPECT_EQ(hidden_domains(), (std::vector<std::string>{"photos", "видео", "photos"}));
  EXPECT_TRUE(is_domain_hidden("PHOTOS"));
  EXPECT_TRUE(is_domain_hidden("видео"));
  EXPECT_FALSE(is_domain_hidden(" photos "));  // asked names are not trimmed
  EXPECT_TRUE(is_excluded_path("photos/2024/a.jpg"));
  // The leading slash yields an empty part that is dropped, so "PHOTOS" is still the first part.
  EXPECT_TRUE(is_excluded_path("/PHOTOS/a.jpg"));
  EXPECT_TRUE(is_excluded_path("Видео"));
  EXPECT_FALSE(is_excluded_path("media/photos/a.jpg"));
  EXPECT_FALSE(is_excluded_path("photos\\2024\\a.jpg"));  // one name on this system, not "photos"
  apply_hidden_domains({});
  EXPECT_FALSE(is_excluded_path("photos/2024/a.jpg"));
}

}  // namespace
}  // namespace vt::upload
