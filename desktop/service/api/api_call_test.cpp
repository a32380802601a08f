/*
 * Runs api_call against the in-process development service and checks both ends of a call: what
 * the service logged and what the caller got back. A test installs a session, scripts the reply
 * for a path, makes the call, then compares the value or the failure's message, code and kind.
 * Messages are expected in Russian because the fixture selects that language during set-up. The
 * session is shared program state that the fixture clears around each test, so a test that needs
 * an account sets one itself.
 */
#include "desktop/service/api/api_call.h"

#include <gtest/gtest.h>

#include "base/build_settings.h"
#include "desktop/service/api/api_test_service.h"

namespace vt::service {
namespace {

using devservice::Rule;
using nlohmann::json;
using testing::ServiceTest;

class ApiCallTest : public ServiceTest {
 protected:
  void sign_in() { sync::set_session({service().api_base(), issue_key()}); }
};

TEST_F(ApiCallTest, WithoutARunningAccountNothingIsSent) {
  auto result = api_call("GET", "/quota");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "нет входа");
  EXPECT_TRUE(requests().empty());
}

TEST_F(ApiCallTest, TheRequestIsTheSessionBaseFollowedByThePath) {
  core::set_current_language("en");
  const std::string key = issue_key();
  // The base has a path of its own here, so "/v1" followed by "/file/move?dry=1" shows plain
  // joining; the service logs the part after "?" separately from the path.
  sync::set_session({service().api_base() + "/v1", key});
  script(Rule{.path = "/v1/file/move", .body = R"({"moved":true})"});

  auto moved = api_call("POST", "/file/move?dry=1", json{{"from", "a/b.txt"}, {"to", "c/ü.txt"}});
  ASSERT_TRUE(moved) << moved.error().message;
  EXPECT_EQ(*moved, json({{"moved", true}}));

  auto log = requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].path, "/v1/file/move");
  EXPECT_EQ(log[0].query, "dry=1");
  EXPECT_EQ(log[0].body, R"({"from":"a/b.txt","to":"c/ü.txt"})");
  EXPECT_EQ(log[0].headers.at("content-type"), "application/json");
  EXPECT_EQ(log[0].headers.at("x-api-key"), key);
  EXPECT_EQ(log[0].headers.at("accept-language"), "en");
  EXPECT_EQ(log[0].headers.at("user-agent"), build::kUserAgent);
}

TEST_F(ApiCallTest, RepliesBecomeValuesOrStatusTexts) {
  struct Case {
    int status;
    std::string body;
    std::optional<json> value;  // expected success
    std::string message;        // expected failure otherwise
  };
  // Balanced, valid JSON, but the 129th "[" passes the depth limit of 128, so the reply becomes
  // null without being parsed.
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  const Case cases[] = {
      {200, R"({"a":[1,2]})", json{{"a", {1, 2}}}, ""},
      {201, "  \"text\"  ", json("text"), ""},
      {204, "", json(nullptr), ""},
      {200, "<html>oops</html>", json(nullptr), ""},
      {200, R"({"a":1} trailing)", json(nullptr), ""},
      {200, deep, json(nullptr), ""},
      {404, R"({"detail":"Not found"})", std::nullopt, "сервер ответил кодом 404 Not found"},
      {500, "", std::nullopt, "сервер ответил кодом 500 "},
      {502, "<html>Bad gateway</html>", std::nullopt, "сервер ответил кодом 502 "},
      {409, R"({"message":"busy"})", std::nullopt, "сервер ответил кодом 409 busy"},
      {400, R"({"detail":null,"message":"hidden"})", std::nullopt, "сервер ответил кодом 400 null"},
      {422, R"({"detail":12})", std::nullopt, "сервер ответил кодом 422 12"},
      {422, R"({"detail":[{"loc":"x"},"y"]})", std::nullopt, R"(сервер ответил кодом 422 [{"loc":"x"},"y"])"},
      {400, R"({"detail":"say \"hi\""})", std::nullopt, R"(сервер ответил кодом 400 say \"hi\)"},
      {400, R"({"detail":"two\nlines"})", std::nullopt, R"(сервер ответил кодом 400 two\nlines)"},
      {400, R"({"detail":"\"\"quoted\"\""})", std::nullopt, R"(сервер ответил кодом 400 \"\"quoted\"\)"},
      {403, R"(["detail","x"])", std::nullopt, "сервер ответил кодом 403 "},
      {400, R"({"other":"x"})", std::nullopt, "сервер ответил кодом 400 "},
      {302, "", std::nullopt, "сервер ответил кодом 302 "},
  };
  sign_in();
  for (const auto& c : cases) {
    // The rows share one path, so the previous row's rule has to go before the next is added.
    service().control().clear_rules();
    script(Rule{.path = "/case", .status = c.status, .body = c.body});
    auto result = api_call("GET", "/case");
    const std::string row = std::to_string(c.status) + " " + c.body.substr(0, 40);
    // An expected JSON null is still a filled optional, so the 204 row counts as a success;
    // nullopt marks a failure row.
    if (c.value) {
      ASSERT_TRUE(result) << row << ": " << result.error().message;
      EXPECT_EQ(*result, *c.value) << row;
      continue;
    }
    ASSERT_FALSE(result) << row;
    EXPECT_EQ(result.error().message, c.message) << row;
    EXPECT_EQ(result.error().code, c.status) << row;
  }
}

TEST_F(ApiCallTest, NoReplyGivesTheConnectionText) {
  const std::string upload = service().upload_base();
  ASSERT_TRUE(service().set_upload_host_open(false));
  struct Case {
    sync::Session session;
    std::string message;
  };
  // The first row fails while connecting, so its text names the address. The other two fail while
  // the request is built: a line break is not allowed in the key, and an empty base leaves
  // "/quota" without scheme or host.
  const Case cases[] = {
      {{upload, "key"}, "нет связи с сервером: error sending request for url (" + upload + "/quota)"},
      {{service().api_base(), "bad\nkey"}, "нет связи с сервером: builder error"},
      {{"", "key"}, "нет связи с сервером: builder error"},
  };
  for (const auto& c : cases) {
    sync::set_session(c.session);
    auto result = api_call("GET", "/quota");
    ASSERT_FALSE(result) << c.message;
    EXPECT_EQ(result.error().message, c.message);
    EXPECT_EQ(result.error().kind, FailureKind::Network);
  }
  EXPECT_TRUE(requests().empty());
}

TEST_F(ApiCallTest, ABodyThatBreaksOffIsNoSuccess) {
  sign_in();
  // Both replies break off in the body. The 200 must turn into a connection failure, while the 500
  // keeps its code and loses the detail "x".
  script(Rule{.path = "/ok-cut", .status = 200, .body = R"({"etag":"abc"})", .drop = true});
  script(Rule{.path = "/error-cut", .status = 500, .body = R"({"detail":"x"})", .drop = true});

  auto ok_cut = api_call("GET", "/ok-cut");
  ASSERT_FALSE(ok_cut);
  EXPECT_EQ(ok_cut.error().message,
            "нет связи с сервером: request or response body error for url (" + service().api_base() + "/ok-cut)");

  auto error_cut = api_call("GET", "/error-cut");
  ASSERT_FALSE(error_cut);
  EXPECT_EQ(error_cut.error().message, "сервер ответил кодом 500 ");
}

// The session is read anew by each api_call, so clearing it takes effect at once and the log stays
// at the single earlier request.
TEST_F(ApiCallTest, ASessionChangeAffectsTheNextCall) {
  sign_in();
  ASSERT_TRUE(api_call("GET", "/version"));
  sync::clear_session();
  auto after = api_call("GET", "/version");
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().message, "нет входа");
  EXPECT_EQ(requests().size(), 1u);
}

}  // namespace
}  // namespace vt::service
