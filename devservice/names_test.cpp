/*
 * Pins down the name rules and both directions of address translation, mostly with tables of
 * inputs and expected results. Each table runs through one loop that prints the failing input, so
 * a new case needs only a new row. The address test builds a URL from a place and reads it back,
 * which ties the encoder and the decoder to each other.
 */
#include "devservice/names.h"

#include <gtest/gtest.h>

namespace vt::devservice {
namespace {

TEST(Names, FileNamesRefuseOnlyWhatCannotBeAName) {
  struct Case {
    std::string name;
    bool valid;
  };
  // The 255 and 256 byte names sit on either side of the size limit. The name holding a NUL is
  // built with an explicit length, since a string made from the bare literal would end at "a".
  const Case cases[] = {
      {"a.txt", true},
      {"Отчёт за май.txt", true},
      {"Q&A: what? why*.txt", true},
      {"<draft>|v2", true},
      {"trailing dot.", true},
      {std::string(255, 'a'), true},
      {std::string(256, 'a'), false},
      {"", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {std::string("a\0b", 3), false},
      {"tab\t", false},
      {"del\x7f", false},
      {"\xc3\x28", false},          // a broken two-byte sequence
      {"\xc0\xaf", false},          // an overlong "/"
      {"\xed\xa0\x80", false},      // a surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(check_file_name(c.name).has_value(), c.valid) << c.name;
}

TEST(Names, StoredNamesAndSubpathsCheckEveryLevel) {
  struct Case {
    std::string stored;
    bool valid;
  };
  // The rows of digits test the level limit: eight levels and a name pass, nine levels and a name
  // do not. The rows with a doubled, leading or trailing slash contain an empty piece, which split
  // must preserve for the check to fail.
  const Case cases[] = {
      {"a.txt", true},         {"2024/jan/a.txt", true}, {"1/2/3/4/5/6/7/8/a", true}, {"1/2/3/4/5/6/7/8/9/a", false},
      {"a//b", false},         {"/a", false},            {"a/", false},               {"a/./b", false},
      {"a/../b", false},       {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_stored_name(c.stored).has_value(), c.valid) << c.stored;
  EXPECT_TRUE(check_subpath(""));
  EXPECT_FALSE(check_subpath("a/"));
}

TEST(Names, FolderAndDomainRules) {
  struct Case {
    std::string folder;
    bool valid;
  };
  // "img" and "docs" are system folders yet valid names, while "trash", "versions" and "tmp" are
  // reserved and refused. The names of 48 and 49 letters mark the length limit.
  const Case cases[] = {
      {"a", true},      {"0abc", true},   {"a_b-c", true},  {std::string(48, 'a'), true}, {"img", true},
      {"docs", true},   {"_abc", false},  {"-abc", false},  {std::string(49, 'a'), false}, {"", false},
      {"Abc", false},   {"a.b", false},   {"a b", false},   {"trash", false}, {"versions", false}, {"tmp", false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_folder_name(c.folder).has_value(), c.valid) << c.folder;
  EXPECT_TRUE(is_system_folder("img"));
  EXPECT_FALSE(is_system_folder("trash"));
  EXPECT_TRUE(check_domain_name("demo-site"));
  EXPECT_TRUE(check_domain_name("blog.example"));
  EXPECT_FALSE(check_domain_name("Demo"));
  EXPECT_FALSE(check_domain_name("-x"));
  EXPECT_FALSE(check_domain_name("a/b"));
}

TEST(Names, PublicAddressesAreEncodedPieceByPieceAndReadBothWays) {
  const std::string base = "http://cdn.test/cdn";
  const Place place{"site", "img", "2024/Фото 1.png"};
  EXPECT_EQ(public_url(base, place), "http://cdn.test/cdn/site/img/2024/%D0%A4%D0%BE%D1%82%D0%BE%201.png");
  struct Case {
    std::string url;
    std::vector<Place> places;
  };
  // The order within each expected list matters, because the vectors are compared element by
  // element. A single place in a row with a valid address means both readings agreed and the
  // second was dropped.
  const Case cases[] = {
      // As the client writes it (verbatim) and as links carry it (encoded).
      {base + "/site/img/2024/Фото 1.png", {place}},
      {public_url(base, place), {{"site", "img", "2024/%D0%A4%D0%BE%D1%82%D0%BE%201.png"}, place}},
      // A raw name may hold "?" or "%": the literal reading comes first.
      {base + "/site/docs/why?.txt", {{"site", "docs", "why?.txt"}, {"site", "docs", "why"}}},
      {base + "/site/docs/100%25.txt", {{"site", "docs", "100%25.txt"}, {"site", "docs", "100%.txt"}}},
      {base + "/site/img/a.png?w=640", {{"site", "img", "a.png?w=640"}, {"site", "img", "a.png"}}},
      {base + "/site/img", {}},
      {base + "/site//a.png", {{"site", "", "a.png"}}},
      {"http://elsewhere.test/cdn/site/img/a.png", {}},
      {base + "x/site/img/a.png", {}},
  };
  // With a single base, the row that adds "x" right after it shows that a shared beginning is not
  // enough to match.
  for (const auto& c : cases) EXPECT_EQ(places_of_url(c.url, {base}), c.places) << c.url;
}

TEST(Names, PathSegmentsKeepAnEncodedSlashInsideItsSegment) {
  // One target covers three rules: the query is cut, "%20" is decoded, and "%2F" becomes a slash
  // inside its segment without starting a new one.
  auto segments = decoded_segments("/download/site/x%2Fy/a%20b/c.txt?ignored", "/download");
  ASSERT_TRUE(segments);
  EXPECT_EQ(*segments, (std::vector<std::string>{"site", "x/y", "a b", "c.txt"}));
  // "/downloads" begins with the prefix but continues with "s" where a slash is required.
  EXPECT_FALSE(decoded_segments("/downloads/site", "/download"));
  EXPECT_EQ(place_of_segments({"site", "img", "2024", "a.png"}), (Place{"site", "img", "2024/a.png"}));
  EXPECT_FALSE(place_of_segments({"site", "img", "2024/a.png"}));
  EXPECT_FALSE(place_of_segments({"site", "img"}));
  // Neither escape is complete: "zz" are not hexadecimal digits, and only one character follows
  // the second "%".
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(rfc3339(1714558500123), "2024-05-01T10:15:00.123Z");
}

}  // namespace
}  // namespace vt::devservice
