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

}  // namespace
}  // namespace vt::core
