/*
 * Runs a table of version pairs through parsing and comparison, then a list of texts that must be
 * refused. Each pair is checked in the one direction given.
 */
#include "base/semver.h"

#include <gtest/gtest.h>

namespace vt {
namespace {

TEST(SemVer, OrderAndRefusals) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  const Case cases[] = {
      {"0.38.0", "0.37.0", 1},  {"0.37.0", "0.37.0", 0},         {"0.36.9", "0.37.0", -1},
      {"0.37.10", "0.37.9", 1}, {"v1.0.0", "1.0.0", 0},          {"1.0.0+abc", "1.0.0", 0},
      {"1.0.0-rc.1", "1.0.0", -1}, {"1.0.0-alpha", "1.0.0-alpha.1", -1}, {"1.0.0-2", "1.0.0-10", -1},
      {"1.0.0-alpha.beta", "1.0.0-alpha.1", 1}, {"2.0.0", "10.0.0", -1},
  };
  for (const auto& c : cases) {
    auto a = parse_semver(c.a), b = parse_semver(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    const int order = compare_semver(*a, *b);
    // Reduces the result to -1, 0 or 1, since the header promises only its sign.
    EXPECT_EQ((order > 0) - (order < 0), c.order) << c.a << " vs " << c.b;
  }
  // "-1.0.0" fails because its dash leaves an empty core.
  for (const char* bad : {"", "1.0", "1.0.0.0", "01.0.0", "a.b.c", "1.0.0-", "1.0.0-a..b", "-1.0.0"}) {
    EXPECT_FALSE(parse_semver(bad)) << bad;
  }
}

}  // namespace
}  // namespace vt
