/*
 * Checks that the three reports start with their prefix, carry it once, include the failure's
 * text, end the line and return 101.
 */
#include "desktop/core/lib/launch/start_failure.h"

#include <gtest/gtest.h>

#include <sstream>

#include "webshell/big_stack.h"

namespace vt::core {
namespace {

// Counts matches that do not overlap: "aa" occurs twice in "aaaa". `part` must not be empty, or
// the search would never move on.
size_t count_of(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

TEST(StartFailure, EachLineCarriesItsPrefixOnce) {
  // A configuration thread that cannot start, as the real one fails.
  auto config = webshell::run_on_big_stack<int>([]() -> Result<int> { return 1; },
                                                static_cast<size_t>(-1) & ~static_cast<size_t>(4095));
  // The stack size asked for is the largest multiple of 4096 that size_t can hold, far more than
  // can be mapped.
  ASSERT_FALSE(config);

  struct Case {
    int (*report)(std::ostream&, const Failure&);
    Failure failure;
    std::string prefix;
  };
  const Case cases[] = {
      {configuration_failed, config.error(), "unable to create thread with "},
      {client_failed_to_start, fail("Окно main уже существует"), "Varnotek CDN failed to start: "},
      {uninstaller_failed_to_start, fail("нет дисплея"), "Varnotek CDN uninstaller failed to start: "},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    EXPECT_EQ(c.report(out, c.failure), 101);
    const std::string line = out.str();
    EXPECT_EQ(line.rfind(c.prefix, 0), 0u) << line;
    EXPECT_EQ(count_of(line, c.prefix), 1u) << line;
    EXPECT_NE(line.find(c.failure.message), std::string::npos) << line;
    EXPECT_EQ(line.back(), '\n');
  }
}

}  // namespace
}  // namespace vt::core
