#include "desktop/sync/paths/paths.h"

#include <gtest/gtest.h>

namespace vt::sync {
namespace {

TEST(Paths, CaseInsensitiveEqualityComparesWholeTextsOnly) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"/Sync/Site/A.png", "/sync/site/a.png", true},
      {"/Sync/Фото/Ёлка.JPG", "/sync/фото/ёлка.jpg", true},
      {"/Sync/ΟΔΟΣ", "/Sync/οδος", true},      // the final sigma on both sides
      {"/Sync/a", "/Sync/a/", false},          // a trailing separator counts
      {"/Sync//a", "/Sync/a", false},          // nothing else is normalised
      {"/Sync/./a", "/Sync/a", false},
      {"/Sync/a\\b", "/Sync/a/b", false},      // a backslash is no separator here
      {"/Sync/\xFF", "/Sync/\xFE", true},      // both become U+FFFD before comparing
  };
  for (const auto& c : cases) EXPECT_EQ(paths_equal_ci(c.a, c.b), c.equal) << c.a << " | " << c.b;
}

TEST(Paths, ComponentEqualityAndUnderIgnoreSpellingButNotCase) {
  EXPECT_TRUE(paths_equal("/Sync//site/./a.png", "/Sync/site/a.png/"));
  EXPECT_FALSE(paths_equal("/Sync/site/A.png", "/Sync/site/a.png"));
  EXPECT_FALSE(paths_equal("Sync/a", "/Sync/a"));

  EXPECT_TRUE(path_is_under("/Sync/site/docs/a.txt", "/Sync/site/docs"));
  EXPECT_TRUE(path_is_under("/Sync/site/docs", "/Sync/site/docs/"));
  EXPECT_FALSE(path_is_under("/Sync/site/docs2/a.txt", "/Sync/site/docs"));
  EXPECT_FALSE(path_is_under("/Sync/site/Docs/a.txt", "/Sync/site/docs"));
  EXPECT_FALSE(path_is_under("/Sync/site", "/Sync/site/docs"));
}

// The key that sets of paths are kept by must agree with paths_equal both ways: equal paths
// share a key, and no two different paths do (names run together, a relative path and an
// absolute one).
TEST(Paths, EqualityKeyAgreesWithComponentEquality) {
  const std::pair<const char*, const char*> pairs[] = {
      {"/Sync//site/./a.png", "/Sync/site/a.png/"}, {"/Sync/site/A.png", "/Sync/site/a.png"},
      {"Sync/a", "/Sync/a"},                        {"/Sync/ab", "/Sync/a/b"},
      {"/Sync/a b", "/Sync/a/b"},                   {"/", "//"},
      {"/Sync", "/Sync/."},                         {"/Sync/a\\b", "/Sync/a/b"},
  };
  for (const auto& [a, b] : pairs)
    EXPECT_EQ(path_equality_key(a) == path_equality_key(b), paths_equal(a, b)) << a << " | " << b;
}

TEST(Paths, RelativeComponentsAndDisplayTexts) {
  EXPECT_EQ(relative_cdn_path("/home/u/Sync", "/home/u/Sync/site/photos/2024/a.png"),
            (std::vector<std::string>{"site", "photos", "2024", "a.png"}));
  EXPECT_TRUE(relative_cdn_path("/home/u/Sync", "/home/u/Sync").empty());
  EXPECT_TRUE(relative_cdn_path("/home/u/Sync", "/home/u/Other/a.png").empty());
  EXPECT_TRUE(relative_cdn_path("/home/u/Sync", "/home/u/SyncX/a.png").empty());

  EXPECT_EQ(join_path_string("/home/u/Sync", "/home/u/Sync/site/a.png"), "site/a.png");
  EXPECT_EQ(join_path_string("/home/u/Sync", "/tmp/a.png"), "/tmp/a.png");
  EXPECT_EQ(path_string("/tmp/a\xFF.png"), "/tmp/a\xEF\xBF\xBD.png");

  set_sync_root("/home/u/Sync");
  EXPECT_EQ(display_path("/home/u/Sync/site/img/a.png"), "site/img/a.png");
  EXPECT_EQ(display_path("/elsewhere/a.png"), "/elsewhere/a.png");
}

}  // namespace
}  // namespace vt::sync
