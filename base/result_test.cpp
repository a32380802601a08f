/*
 * Exercises Result the way modules use it: a small parser returns a value or a failure, and a
 * second function unwraps it or passes the failure on as a different result type. The remaining
 * cases cover move-only values, fallbacks and the valueless Status. State is asserted before a
 * value or an error is read, because reading the wrong side breaks the accessors' precondition.
 */
#include "base/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vt {
namespace {

Result<int> parse_port(const std::string& text) {
  // Checked before std::stoi, which would read "80a" as 80 and throw on an empty text.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
    return fail("порт должен быть числом", FailureKind::InvalidArgument);
  int port = std::stoi(text);
  if (port > 65535) return fail("порт вне диапазона", FailureKind::InvalidArgument, port);
  return port;
}

// A caller that passes failures on unchanged, the way modules chain their results.
Result<std::string> describe_port(const std::string& text) {
  auto port = parse_port(text);
  // Result<int> does not convert to Result<std::string>, so the Failure is taken out and wrapped
  // anew, keeping its message, kind and code.
  if (!port) return port.error();
  return "port " + std::to_string(*port);
}

TEST(Result, CarriesValueOrFailureThroughCallers) {
  struct Case {
    std::string input;
    bool ok;
    std::string text;  // the value when ok, else the failure message
    long code;
  };
  const Case cases[] = {
      {"8080", true, "port 8080", 0},
      {"", false, "порт должен быть числом", 0},
      {"80a", false, "порт должен быть числом", 0},
      {"70000", false, "порт вне диапазона", 70000},
  };
  for (const auto& c : cases) {
    auto result = describe_port(c.input);
    ASSERT_EQ(static_cast<bool>(result), c.ok) << c.input;
    if (c.ok) {
      EXPECT_EQ(*result, c.text);
    } else {
      EXPECT_EQ(result.error().message, c.text) << c.input;
      EXPECT_EQ(result.error().kind, FailureKind::InvalidArgument);
      EXPECT_EQ(result.error().code, c.code);
    }
  }
}

TEST(Result, HoldsMoveOnlyValues) {
  Result<std::unique_ptr<int>> made = std::make_unique<int>(7);
  ASSERT_TRUE(made);
  // The rvalue overload is needed here: plain *made gives an lvalue, and a unique_ptr cannot be
  // copied from it.
  std::unique_ptr<int> taken = *std::move(made);
  EXPECT_EQ(*taken, 7);
}

TEST(Result, ValueOrFallsBackOnlyOnFailure) {
  EXPECT_EQ(parse_port("21").value_or(0), 21);
  EXPECT_EQ(parse_port("x").value_or(0), 0);
}

TEST(Result, StatusIsSuccessOrFailure) {
  Status good = ok();
  Status bad = fail("нет связи", FailureKind::Network);
  EXPECT_TRUE(good);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), fail("нет связи", FailureKind::Network));
}

}  // namespace
}  // namespace vt
