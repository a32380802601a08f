/*
 * Feeds JSON texts straight to parse_settings, with no file involved, and pins which are refused
 * and which are accepted. The refusal table compares whole messages, position included, so a
 * change of wording or of column counting shows up as a failure. Two further tests cover what a
 * good text yields: the initialisers of Settings for members left out, and values kept as written.
 * Many cases are kBase plus a tail, so the length of kBase enters into their expected columns.
 */
#include <gtest/gtest.h>

#include "desktop/core/settings/settings.h"

namespace vt::core {
namespace {

// The smallest valid record, without its closing brace (34 bytes), to build cases on.
const std::string kBase = R"({"server": "s", "sync_folder": "f")";

// Gives depth opening brackets followed by as many closing ones, so 2 yields [[]]. The depth must
// not be negative: the cast to size_t would turn it into a huge length.
std::string deep_nesting(int depth) {
  return std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']');
}

// Lines and columns count from 1, and columns count bytes. After the 34 bytes of kBase, the text
// up to the value of language fills columns 35 to 48 and null fills 49 to 52, so that type error
// is placed at 52, the last byte of the value.
TEST(ParseSettings, RejectsBadFilesWithMessageAndPosition) {
  struct Case {
    std::string content;
    std::string message;
  };
  // The recursion case shows where the nesting limit lies: kBase and the key take 45 bytes, so
  // column 174 is the 129th opening bracket. AcceptsValuesAsTheyStand takes a depth of 128, so the
  // two cases hold the limit from both sides. An integer too large for 64 bits is reported as
  // floating point, as with 18446744073709551616, one above the largest u64.
  const Case cases[] = {
      // The record's own rules.
      {"{}", "missing field `server` at line 1 column 2"},
      {R"({"server": "s"})", "missing field `sync_folder` at line 1 column 15"},
      {R"({"server": "s", "server": "t"})", "duplicate field `server` at line 1 column 24"},
      {kBase + R"(, "language": null})", "invalid type: null, expected a string at line 1 column 52"},
      {"{\n  \"server\": \"s\",\n  \"sync_folder\": \"f\",\n  \"schedule_from\": 300\n}",
       "invalid value: integer `300`, expected u8 at line 4 column 22"},
      {kBase + R"(, "delete_guard": -1})", "invalid value: integer `-1`, expected u32 at line 1 column 54"},
      {kBase + R"(, "free_after_days": 4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 65"},
      {kBase + R"(, "signed_ttl": 1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 53"},
      {kBase + R"(, "signed_ttl": 18446744073709551616})",
       "invalid type: floating point `18446744073709551616.0`, expected u64 at line 1 column 70"},
      {kBase + R"(, "signed_ttl": 1e3})", "invalid type: floating point `1000.0`, expected u64 at line 1 column 53"},
      {kBase + R"(, "paused": "yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 51"},
      {kBase + R"(, "paused": 1})", "invalid type: integer `1`, expected a boolean at line 1 column 47"},
      {kBase + R"(, "exclude": "a"})", "invalid type: string \"a\", expected a sequence at line 1 column 50"},
      {kBase + R"(, "exclude": [1]})", "invalid type: integer `1`, expected a string at line 1 column 49"},
      {kBase + R"(, "hidden_domains": [null]})", "invalid type: null, expected a string at line 1 column 59"},
      {R"({"server": ["s"]})", "invalid type: sequence, expected a string at line 1 column 12"},
      {R"({"server": {}})", "invalid type: map, expected a string at line 1 column 12"},
      {kBase + R"(, "last_version": false})", "invalid type: boolean `false`, expected a string at line 1 column 57"},
      {"[]", "invalid type: sequence, expected struct Settings at line 1 column 1"},
      {"\"settings\"", "invalid type: string \"settings\", expected struct Settings at line 1 column 10"},
      {kBase + R"(, "accounts": [1]})", "invalid type: integer `1`, expected struct Account at line 1 column 50"},
      {kBase + R"(, "accounts": [{"id": "a", "sync_folder": "f"}]})",
       "missing field `server` at line 1 column 80"},
      {kBase + R"(, "accounts": [{"server": "s", "sync_folder": "f"}]})", "missing field `id` at line 1 column 84"},
      {kBase + R"(, "accounts": [{"id": "a", "id": "b"}]})", "duplicate field `id` at line 1 column 65"},
      {kBase + R"(, "accounts": [{"id": "a", "server": "s", "sync_folder": "f", "hidden_domains": [2]}]})",
       "invalid type: integer `2`, expected a string at line 1 column 116"},
      // Broken JSON.
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n", "EOF while parsing a value at line 2 column 0"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {kBase + "} x", "trailing characters at line 1 column 37"},
      {kBase + "}{}", "trailing characters at line 1 column 36"},
      {R"({"server": "s",})", "trailing comma at line 1 column 16"},
      {R"({"server" "s"})", "expected `:` at line 1 column 11"},
      {R"({"server": "s" "x"})", "expected `,` or `}` at line 1 column 16"},
      {R"({server: "s"})", "key must be a string at line 1 column 2"},
      {R"({"server": tru})", "expected ident at line 1 column 15"},
      {R"({"server": "s)", "EOF while parsing a string at line 1 column 13"},
      {R"({"server": "s",)", "EOF while parsing an object at line 1 column 15"},
      {R"({"server": )", "EOF while parsing a value at line 1 column 11"},
      {R"({"server": "a\qb"})", "invalid escape at line 1 column 15"},
      {R"({"server": "\ud800x"})", "lone leading surrogate in hex escape at line 1 column 19"},
      {R"({"server": "\udc00"})", "lone trailing surrogate in hex escape at line 1 column 18"},
      {"{\"server\": \"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 14"},
      {"{\"server\": \"a\xC3\"}", "invalid unicode code point at line 1 column 14"},
      {"{\"server\": \"\xED\xA0\x80\"}", "invalid unicode code point at line 1 column 13"},
      {R"({"delete_guard": 01})", "invalid number at line 1 column 19"},
      {R"({"delete_guard": -})", "invalid number at line 1 column 19"},
      {R"({"delete_guard": 1.})", "invalid number at line 1 column 20"},
      {R"({"signed_ttl": 1e999})", "number out of range at line 1 column 20"},
      {kBase + R"(, "exclude": ["a",]})", "trailing comma at line 1 column 53"},
      {kBase + R"(, "exclude": ["a")", "EOF while parsing a list at line 1 column 51"},
      {kBase + R"(, "exclude": ["a" "b"]})", "expected `,` or `]` at line 1 column 53"},
      // Faults inside a member we do not know are still faults of the file.
      {kBase + R"(, "extra": {"a": [1, }]})", "expected value at line 1 column 56"},
      {kBase + R"(, "extra": )" + deep_nesting(200) + "}", "recursion limit exceeded at line 1 column 174"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_settings(c.content);
    // Ends the whole test at the first text that parses, because a successful result has no error
    // for the next lines to read.
    ASSERT_FALSE(parsed) << c.content;
    EXPECT_EQ(parsed.error().message, c.message) << c.content;
    EXPECT_EQ(parsed.error().kind, FailureKind::Parse) << c.content;
  }
}

TEST(ParseSettings, MissingMembersTakeTheirDefaults) {
  auto parsed = parse_settings(kBase + "}");
  ASSERT_TRUE(parsed) << parsed.error().message;
  // A default constructed record supplies the expected values, so the initialisers in
  // settings_record.h are the one source and only the two required members are filled in.
  Settings expected;
  expected.server = "s";
  expected.sync_folder = "f";
  // The defaulted equality compares every member, so a parser default that differs from its
  // initialiser fails here.
  EXPECT_EQ(*parsed, expected);
  EXPECT_TRUE(parsed->accounts.empty());  // normalising is the loader's job, not the parser's
  EXPECT_EQ(parsed->active, "default");
}

TEST(ParseSettings, AcceptsValuesAsTheyStand) {
  struct Case {
    std::string members;
    std::function<bool(const Settings&)> holds;
  };
  // Three integer cases sit on the upper edge of their types: 255, 4294967295 and
  // 18446744073709551615. Hours get no stricter check in the parser, so 24 and 255 pass. A
  // repeated key is tolerated inside an unknown member, while a repeated known one is refused in
  // the table above. Key names are matched with case, so Server counts as unknown and server keeps
  // the s from kBase.
  const Case cases[] = {
      {R"("last_version": null)", [](const Settings& s) { return !s.last_version.has_value(); }},
      {R"("last_version": "0.1.0")", [](const Settings& s) { return s.last_version == "0.1.0"; }},
      {R"("schedule_from": 24, "delete_guard": 0)",
       [](const Settings& s) { return s.schedule_from == 24 && s.delete_guard == 0; }},
      {R"("schedule_to": 255, "free_after_days": 4294967295)",
       [](const Settings& s) { return s.schedule_to == 255 && s.free_after_days == 4294967295u; }},
      {R"("upload_limit_kbps": 18446744073709551615)",
       [](const Settings& s) { return s.upload_limit_kbps == UINT64_MAX; }},
      {R"("delete_guard": -0)", [](const Settings& s) { return s.delete_guard == 0; }},
      {R"("language": "\u00e9\ud83d\ude00\/\"\\")",
       [](const Settings& s) { return s.language == "\xC3\xA9\xF0\x9F\x98\x80/\"\\"; }},
      {R"("language": "a\u0000b")", [](const Settings& s) { return s.language == std::string("a\0b", 3); }},
      {"\"extra\": {\"x\": [1, -2.5e-3, true, null, {\"y\": {}}], \"x\": \"dup\"},\r\n\t\"active\": \"  a \"",
       [](const Settings& s) { return s.active == "  a "; }},
      {"\"extra\": " + deep_nesting(128), [](const Settings& s) { return s.server == "s"; }},
      {R"("Server": "ignored", "active": "")", [](const Settings& s) { return s.server == "s" && s.active.empty(); }},
      {R"("accounts": [{"id": "a", "server": "x", "sync_folder": "y", "other": [1]}])",
       [](const Settings& s) {
         // The order is id, name, server, sync_folder, hidden_domains. The name and hidden domains
         // were left out and come back empty, and the unknown member leaves no trace.
         return s.accounts == std::vector<Account>{{"a", "", "x", "y", {}}};
       }},
  };
  for (const auto& c : cases) {
    // The members join server and sync_folder in the same object, so a case must not name either
    // of those again or it fails as a duplicate field.
    auto parsed = parse_settings(kBase + ", " + c.members + "}");
    ASSERT_TRUE(parsed) << c.members << ": " << parsed.error().message;
    EXPECT_TRUE(c.holds(*parsed)) << c.members;
  }
}

}  // namespace
}  // namespace vt::core
