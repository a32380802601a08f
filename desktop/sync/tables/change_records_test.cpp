/*
 * Pins down the strict reading of change feed pages and the replacement rule of the local edits
 * table. The page tests feed literal JSON to the parser and compare whole records, or whole error
 * messages with their positions, so a change of wording or column counting fails them as well. The
 * table test works on process-wide state and therefore empties it first.
 */
#include "desktop/sync/tables/change_records.h"

#include <gtest/gtest.h>

namespace vt::sync {
namespace {

// The entries cover an object with only the required members, one with every member plus an
// unknown one, explicit nulls, the shortest array of six values and a full array of nine. The size
// in the second entry is the largest signed 64-bit value, and its negative id is accepted.
TEST(ChangesPage, ReadsObjectsAndArraysWithTheirDefaults) {
  auto page = parse_changes_page(R"({
    "changes": [
      {"id": 1, "domain": "site", "name": "a.png", "stored_name": "a.png"},
      {"etag": "e2", "id": -2, "domain": "site", "folder": "img", "name": "b.png", "stored_name": "2024/b.png",
       "size": 9223372036854775807, "updated_at": "2025-03-01T10:00:00Z", "deleted": true, "extra": {"x": [1]}},
      {"etag": null, "id": 3, "domain": "d", "folder": null, "name": "c", "stored_name": "c", "size": null,
       "updated_at": null, "deleted": null},
      [null, 4, "d", null, "n", "s"],
      ["e5", 5, "d", "f", "n", "s", 10, "2025-01-01T00:00:00", false]
    ],
    "next_cursor": "c-1",
    "unknown": null
  })");
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ(page->next_cursor, "c-1");
  // The page leaves has_more out, so this checks the default.
  EXPECT_FALSE(page->has_more);
  ASSERT_EQ(page->changes.size(), 5u);
  EXPECT_EQ(page->changes[0], (Change{std::nullopt, 1, "site", std::nullopt, "a.png", "a.png", 0, std::nullopt, false}));
  EXPECT_EQ(page->changes[1], (Change{"e2", -2, "site", "img", "b.png", "2024/b.png", 9223372036854775807,
                                      "2025-03-01T10:00:00Z", true}));
  EXPECT_EQ(page->changes[2], (Change{std::nullopt, 3, "d", std::nullopt, "c", "c", 0, std::nullopt, false}));
  EXPECT_EQ(page->changes[3], (Change{std::nullopt, 4, "d", std::nullopt, "n", "s", 0, std::nullopt, false}));
  EXPECT_EQ(page->changes[4], (Change{"e5", 5, "d", "f", "n", "s", 10, "2025-01-01T00:00:00", false}));
  // An absent folder becomes the empty string in the identity parts, which have no way to tell the
  // two apart.
  EXPECT_EQ(change_identity_parts(page->changes[0]), (Target{"site", "", "a.png"}));

  // The page itself may be an array too: changes, next_cursor and has_more by position.
  auto as_array = parse_changes_page(R"([[], "c-2", true])");
  ASSERT_TRUE(as_array) << as_array.error().message;
  EXPECT_EQ(*as_array, (ChangesPage{{}, "c-2", true}));
}

TEST(ChangesPage, RefusesTheWholePageOnAnyFault) {
  struct Case {
    const char* body;
    const char* message;
  };
  // Columns count from 1 and point at the last character taken in when the fault shows. A missing
  // member shows at the closing brace, column 15 of the first body; a repeated one at the end of
  // its second name, column 25. The array of five values is refused at its closing bracket, column
  // 38, and the empty body gives column 0.
  const Case cases[] = {
      {R"({"changes": []})", "missing field `next_cursor` at line 1 column 15"},
      {R"({"changes": [], "next_cursor": null})", "invalid type: null, expected a string at line 1 column 35"},
      {R"({"changes": [], "next_cursor": 5})", "invalid type: integer `5`, expected a string at line 1 column 32"},
      {R"({"next_cursor": "c"})", "missing field `changes` at line 1 column 20"},
      {R"({"changes": {}, "next_cursor": "c"})", "invalid type: map, expected a sequence at line 1 column 13"},
      {R"({"changes": [], "next_cursor": "c", "has_more": "yes"})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 53"},
      {R"({"changes": [], "changes": [], "next_cursor": "c"})", "duplicate field `changes` at line 1 column 25"},
      {R"({"changes": [{"id": 1, "domain": "d", "name": "n"}], "next_cursor": "c"})",
       "missing field `stored_name` at line 1 column 50"},
      {R"({"changes": [{"domain": "d", "name": "n"}], "next_cursor": "c"})", "missing field `id` at line 1 column 41"},
      {R"({"changes": [{"id": 1.5, "domain": "d", "name": "n", "stored_name": "s"}], "next_cursor": "c"})",
       "invalid type: floating point `1.5`, expected i64 at line 1 column 23"},
      {R"({"changes": [{"id": 1, "domain": "d", "name": "n", "stored_name": "s", "size": 18446744073709551615}], "next_cursor": "c"})",
       "invalid value: integer `18446744073709551615`, expected i64 at line 1 column 99"},
      {R"({"changes": [[null, 1, "d", null, "n"]], "next_cursor": "c"})",
       "invalid length 5, expected struct Change with 9 elements at line 1 column 38"},
      {R"({"changes": [], "next_cursor": "c"} {})", "trailing characters at line 1 column 37"},
      {R"({"changes": [], "next_cur)", "EOF while parsing a string at line 1 column 25"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"<html>", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto page = parse_changes_page(c.body);
    // Stops at a body that parses, since there is no error to read then. A wrong message lets the
    // remaining cases run, and the printed body tells which one failed.
    ASSERT_FALSE(page) << c.body;
    EXPECT_EQ(page.error().message, c.message) << c.body;
  }
}

// The entry is set aside with etag e1 and version 41, then put again with e2. The lookup must show
// e2 while the version is still 41; a put that replaced the whole entry would lose it.
TEST(LocalEdits, ANewerChangeReplacesTheOlderForItsPathAndKeepsTheCopiedVersion) {
  local_edits_clear();
  local_edits_set_aside("/Sync/a", Change{"e1", 1, "d", {}, "a", "a", 1, {}, false}, 41);
  local_edits_put("/Sync/a", Change{"e2", 1, "d", {}, "a", "a", 2, {}, false});
  ASSERT_TRUE(local_edits_find("/Sync/a"));
  EXPECT_EQ(local_edits_find("/Sync/a")->etag, "e2");
  ASSERT_EQ(local_edits_copy().size(), 1u);
  // The iterator points into a temporary copy, which lives until the end of the full expression,
  // so the value has to be read within it.
  EXPECT_EQ(local_edits_copy().begin()->second.copied_version, 41u)
      << "the service's newer version may replace only what the user's copy holds";
  // The result tells that an entry was there, and the lookup after it confirms that the path is
  // gone.
  EXPECT_TRUE(local_edits_remove("/Sync/a"));
  EXPECT_FALSE(local_edits_find("/Sync/a"));
}

}  // namespace
}  // namespace vt::sync
