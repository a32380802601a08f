/*
 * Exercises the API calls against a local development service that logs requests and can be
 * scripted with canned replies, alongside plain table tests of the helpers that need no network.
 * The fixture starts a service and issues a key for each test, and the tests then check both the
 * returned Result and what the service actually received. Expected messages are compared
 * literally, so the interface language, which is shared by the whole process, must be set before a
 * message is made.
 */
#include "desktop/service/async_api/async_api.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "base/build_settings.h"
#include "base/testing/temp_folder.h"
#include "desktop/core/i18n/i18n.h"
#include "devservice/service.h"

namespace vt::service {
namespace {

using devservice::Rule;

// folder_ is declared before service_ and so is destroyed after it: the service is gone before the
// folder it was given goes away.
class AsyncApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expected texts below are Russian, and other tests switch to English, so the language is
    // set again for each test.
    core::set_current_language("ru");
    auto started = devservice::DevService::start(devservice::Options{folder_.path()});
    // A fatal assertion here keeps the test body from running with a null service_.
    ASSERT_TRUE(started) << started.error().message;
    service_ = std::move(*started);
    auto key = service_->state().issue_key(service_->state().demo_account().id, "Ноутбук", devservice::KeyKind::Plain);
    ASSERT_TRUE(key);
    key_ = *key;
  }

  // Gives a new client on each call, so nothing carries over from one table row to the next.
  AsyncApi api() const { return build_http_client(service_->api_base(), key_); }
  // Clears the earlier rules first, so that a loop over cases always gets the reply of its own
  // row. Paths outside the rule are left to the service's normal behaviour.
  void script(int status, std::string body, const std::string& path, const std::string& method = "GET") {
    service_->control().clear_rules();
    service_->control().add_rule(Rule{.listener = "api", .method = method, .path = path, .status = status, .body = std::move(body)});
  }
  std::vector<devservice::LoggedRequest> requests() const { return service_->control().requests(); }

  vt::testing::TempFolder folder_{"vt-settings"};
  std::unique_ptr<devservice::DevService> service_;
  std::string key_;
};

TEST(ApiBaseUrl, TrimsSpacesAndTrailingSlashesAndFallsBackToTheBuiltInBase) {
  const std::string builtin(build::kApiBase);
  struct Case {
    const char* typed;
    std::string base;
  };
  // The second row uses U+00A0 and U+3000, which a trim limited to ASCII would leave in place. The
  // last rows reduce to nothing, either at the trim or once the slashes are gone.
  const Case cases[] = {
      {"  https://api.example.test//  ", "https://api.example.test"},
      {"\u00a0https://api.example.test/v1/\u3000", "https://api.example.test/v1"},
      {"https://api.example.test", "https://api.example.test"},
      {"", builtin},
      {"   ", builtin},
      {"///", builtin},
      {" / ", builtin},
  };
  for (const auto& c : cases) EXPECT_EQ(api_base_url(c.typed), c.base) << c.typed;
}

TEST(ComputerName, PrefersTheVariableThenTheHostNameThenWindows) {
  struct Case {
    std::optional<std::string> variable;
    std::optional<std::string> host;
    std::string name;
  };
  // The rows run from a usable variable down to no usable source. White space alone and ill-formed
  // bytes count as no name, while a good name is not trimmed.
  const Case cases[] = {
      {"DESK-7 ", "box", "DESK-7 "},  // taken as it is, trailing space included
      {std::nullopt, "box", "box"},
      {"   ", "box", "box"},
      {"\xff\xfe", "box", "box"},  // not Unicode
      {std::nullopt, std::nullopt, "Windows"},
      {"  ", " ", "Windows"},
  };
  for (const auto& c : cases) {
    // The variable's name is ignored, so this checks the order of preference and not which
    // variable is asked for.
    auto name = computer_name([&](std::string_view) { return c.variable; }, [&] { return c.host; });
    EXPECT_EQ(name, c.name) << c.variable.value_or("<unset>");
  }
}

TEST(ApiErrorText, FollowsTheInterfaceLanguage) {
  core::set_current_language("en");
  EXPECT_EQ(api_error_text(ApiError{ApiError::Kind::Status, {}, 502}), "The server responded with code 502");
  core::set_current_language("ru");
  // The error text itself contains "{code}", which must come out unchanged: filled-in text is not
  // searched for placeholders again.
  EXPECT_EQ(api_error_text(ApiError{ApiError::Kind::Network, "boom {code}", 0}), "Нет связи с сервером: boom {code}");
  EXPECT_EQ(api_error_text(ApiError{ApiError::Kind::BadKey, {}, 401}), "Ключ не подошёл");
}

TEST_F(AsyncApiTest, FetchKeyInfoSendsTheDefaultHeadersToTheBaseWithoutTrailingSlashes) {
  core::set_current_language("en");
  // With two slashes added to the base, the logged path is still "/api-key/me", because building
  // the client strips them.
  auto info = fetch_key_info(build_http_client(service_->api_base() + "//", key_));
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_EQ(info->name, "Ноутбук");
  EXPECT_FALSE(info->is_admin);

  auto sent = requests();
  // Exactly one request also shows that the call made no retry or extra lookup.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].path, "/api-key/me");
  EXPECT_EQ(sent[0].headers["x-api-key"], key_);
  EXPECT_EQ(sent[0].headers["accept-language"], "en");
  EXPECT_EQ(sent[0].headers["user-agent"], std::string(build::kUserAgent));
}

// Only the trailing slash goes; the "/v2" stays in front of the API path. The service answers 404
// there, so the logged path is what proves the point.
TEST_F(AsyncApiTest, ABaseWithAPathKeepsIt) {
  auto info = fetch_key_info(build_http_client(service_->api_base() + "/v2/", key_));
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().message, "Сервер ответил кодом 404");
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_EQ(requests()[0].path, "/v2/api-key/me");
}

TEST_F(AsyncApiTest, FetchKeyInfoOutcomes) {
  struct Case {
    int status;
    std::string body;
    std::string message;  // empty: success
    std::string name;
    bool is_admin;
  };
  // Decode errors carry the Network message with a fixed English detail behind it, so the expected
  // texts are put together from this prefix.
  const std::string decode = "Нет связи с сервером: error decoding response body: ";
  // 201 and 204 are failures although they are 2xx codes, and 201 is one even with a body that
  // would decode. An empty message marks a row that must succeed, and the name and flag are
  // compared only then.
  const Case cases[] = {
      {200, R"({"key":{"name":"CI","is_admin":true},"extra":1})", "", "CI", true},
      {200, R"( {"key":{"name":"CI"}} )", "", "CI", false},
      {204, "", "Сервер ответил кодом 204", "", false},
      {201, R"({"key":{"name":"CI"}})", "Сервер ответил кодом 201", "", false},
      {401, "", "Ключ не подошёл", "", false},
      {403, R"({"detail":"no"})", "Ключ не подошёл", "", false},
      {500, "", "Сервер ответил кодом 500", "", false},
      {200, R"({"key":{}})", decode + "missing field `name`", "", false},
      {200, R"({"key":{"name":"a","name":"b"}})", decode + "duplicate field `name`", "", false},
      {200, R"({"key":{"name":"a","is_admin":"yes"}})", decode + "invalid type of `is_admin`, expected a boolean", "", false},
      {200, R"({"key":{"name":7}})", decode + "invalid type of `name`, expected a string", "", false},
  };
  for (const auto& c : cases) {
    script(c.status, c.body, "/api-key/me");
    auto info = fetch_key_info(api());
    if (c.message.empty()) {
      ASSERT_TRUE(info) << c.body << ": " << info.error().message;
      EXPECT_EQ(info->name, c.name);
      EXPECT_EQ(info->is_admin, c.is_admin);
    } else {
      ASSERT_FALSE(info) << c.status << " " << c.body;
      EXPECT_EQ(info.error().message, c.message) << c.body;
    }
  }
  // Anything after the value is a decode error too, and so is an empty body.
  for (const char* body : {R"({"key":{"name":"a"}} x)", ""}) {
    script(200, body, "/api-key/me");
    auto info = fetch_key_info(api());
    ASSERT_FALSE(info) << body;
    EXPECT_TRUE(info.error().message.starts_with(decode)) << info.error().message;
    EXPECT_EQ(info.error().kind, FailureKind::Network);
  }
}

TEST_F(AsyncApiTest, KeyLoginGivesATokenOnlyForAnAppTokenReply) {
  const std::string prefix(build::kAppTokenPrefix);
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> token;
  };
  // The row with three characters of the prefix stands for a token that is cut short, and the
  // "xyz_" row for one of another sort. Both succeed without a token, as do the statuses other
  // than 200.
  const Case cases[] = {
      {200, R"({"token":")" + prefix + R"(abc"})", prefix + "abc"},
      {200, R"({"token":null})", std::nullopt},
      {200, R"({})", std::nullopt},
      {200, R"({"token":")" + prefix.substr(0, 3) + R"("})", std::nullopt},
      {200, R"({"token":"xyz_abcdef"})", std::nullopt},
      {500, "", std::nullopt},
      {404, "", std::nullopt},
      {204, "", std::nullopt},
  };
  for (const auto& c : cases) {
    script(c.status, c.body, "/auth/app/key-login", "POST");
    auto token = key_login(api());
    // The call must succeed even without a token; the optional inside is compared separately.
    ASSERT_TRUE(token) << c.body << ": " << token.error().message;
    EXPECT_EQ(*token, c.token) << c.status << " " << c.body;
  }
  // A refusal is the status that does turn into a failure, unlike the 500 and 404 above.
  script(403, "", "/auth/app/key-login", "POST");
  auto refused = key_login(api());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(is_bad_key(refused.error()));
  EXPECT_EQ(refused.error().message, "Ключ не подошёл");
}

// Runs unscripted at first, so the service really issues a token, accepts it and revokes it.
TEST_F(AsyncApiTest, KeyLoginSendsTheDeviceAndLogoutRevokesTheToken) {
  auto token = key_login(api());
  ASSERT_TRUE(token) << token.error().message;
  ASSERT_TRUE(token->has_value());
  EXPECT_TRUE(is_app_token(**token));

  auto sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].headers["content-type"], "application/json");
  // Compares the exact text, which also fixes the order of the members and the compact form.
  EXPECT_EQ(sent[0].body, device_info_body().dump());
  auto body = nlohmann::ordered_json::parse(sent[0].body);
  EXPECT_EQ(body["platform"], "Windows");
  EXPECT_EQ(body["version"], std::string(build::kVersion));

  const AsyncApi with_token = build_http_client(service_->api_base(), **token);
  // Shows that the token works before the logout; without this, the refusal afterwards would prove
  // nothing.
  ASSERT_TRUE(fetch_key_info(with_token));
  ASSERT_TRUE(api_logout(with_token));
  // The log also holds the login and the key lookup, so the last entry is the logout.
  auto logout = requests().back();
  EXPECT_EQ(logout.path, "/auth/app/logout");
  EXPECT_EQ(logout.headers.count("content-type"), 0u);  // an empty POST carries no body type
  auto after = fetch_key_info(with_token);
  ASSERT_FALSE(after);
  EXPECT_TRUE(is_bad_key(after.error()));

  // Whatever the service answers, a logout that reached it succeeded.
  script(500, "", "/auth/app/logout", "POST");
  // The token is already revoked and the scripted answer is 500, yet the logout counts as done
  // because a reply arrived.
  EXPECT_TRUE(api_logout(with_token));
}

TEST_F(AsyncApiTest, OnlyHttpAndHttpsBasesAreAsked) {
  // A key-info reply on disk where a file base would find it: it must never be read.
  const auto disk = folder_.path() / "disk";
  std::filesystem::create_directories(disk / "api-key");
  std::ofstream(disk / "api-key" / "me") << R"({"key":{"name":"from disk"}})";
  for (const std::string& base : {"file://" + disk.string(), std::string("ftp://127.0.0.1:1"),
                                  std::string("gopher://127.0.0.1:1"), std::string("dict://127.0.0.1:1")}) {
    auto info = fetch_key_info(build_http_client(base, key_));
    ASSERT_FALSE(info) << base << " read " << info->name;
    EXPECT_EQ(info.error().kind, FailureKind::Network) << base;
    // The "builder error" wording shows that the address was refused while the request was being
    // built; a failed connection to port 1 would read differently.
    EXPECT_TRUE(info.error().message.starts_with("Нет связи с сервером: builder error")) << info.error().message;
  }
}

TEST_F(AsyncApiTest, RedirectsAreFollowedWithTheKeyWithinTheOrigin) {
  service_->control().add_rule(
      Rule{.listener = "api", .method = "GET", .path = "/old/api-key/me", .status = 301,
           .headers = {{"Location", "/api-key/me"}}});
  // The base ending in "/old" makes the first request "/old/api-key/me", which the rule redirects
  // to the real path on the same origin.
  auto info = fetch_key_info(build_http_client(service_->api_base() + "/old", key_));
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_EQ(info->name, "Ноутбук");
  auto sent = requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].path, "/api-key/me");
  EXPECT_TRUE(sent[1].headers.contains("x-api-key"));

  // Elsewhere the request goes without the key, and the refusal there is what counts.
  service_->control().clear_requests();
  // The log was emptied just before, so the count of two further down covers only this second
  // redirect.
  service_->control().add_rule(
      Rule{.listener = "api", .method = "GET", .path = "/away/api-key/me", .status = 302,
           .headers = {{"Location", service_->upload_base() + "/api-key/me"}}});
  // The upload listener has another base address and so another origin. Its 401 must reach the
  // caller as the final status, not the 302 that led there.
  service_->control().add_rule(Rule{.listener = "upload", .method = "GET", .path = "/api-key/me", .status = 401});
  auto away = fetch_key_info(build_http_client(service_->api_base() + "/away", key_));
  ASSERT_FALSE(away);
  EXPECT_TRUE(is_bad_key(away.error()));
  sent = requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].listener, "upload");
  // The key belongs to the API origin and must not travel to another one, even when the API itself
  // sends the redirect.
  EXPECT_FALSE(sent[1].headers.contains("x-api-key"));
}

TEST_F(AsyncApiTest, TransportFailuresAreNetworkErrors) {
  // A key with a line break never leaves the process.
  auto bad_key = fetch_key_info(build_http_client(service_->api_base(), key_ + "\n"));
  ASSERT_FALSE(bad_key);
  EXPECT_EQ(bad_key.error().kind, FailureKind::Network);
  EXPECT_TRUE(bad_key.error().message.starts_with("Нет связи с сервером: "));
  // The failure text may be shown or logged, so it must not contain the key.
  EXPECT_EQ(bad_key.error().message.find(key_), std::string::npos);
  // The literal is split because a hex escape takes as many digits as follow: "\x7fb" would be
  // read as one number.
  EXPECT_FALSE(key_login(build_http_client(service_->api_base(), "a\x7f" "b")));
  // Neither refused key led to a request, not even one without the header.
  EXPECT_TRUE(requests().empty());

  // An empty base and a closed port fail when sent.
  for (const std::string& base : {std::string(), std::string("http://127.0.0.1:1")}) {
    // With an empty base the address is just "/api-key/me", which has no scheme or host. Port 1 on
    // the local machine is expected to have no listener, so the connection fails.
    auto info = fetch_key_info(build_http_client(base, key_));
    ASSERT_FALSE(info) << base;
    EXPECT_EQ(info.error().kind, FailureKind::Network) << base;
  }

  // A body cut short after its headers.
  service_->control().add_rule(Rule{.listener = "api", .method = "GET", .path = "/api-key/me", .status = 200, .body = R"({"key":{"name":"x"}})", .drop = true});
  // The status is already 200 when the connection drops, so this shows that a partial body is not
  // handed to the decoder as a reply.
  auto cut = fetch_key_info(api());
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind, FailureKind::Network);

  // The total time-out of a request counts to the end of the body.
  service_->control().add_rule(Rule{.listener = "api", .method = "GET", .path = "/quota", .status = 200, .body = "{}", .stall_ms = 2000});
  HttpRequest slow;
  slow.url = service_->api_base() + "/quota";
  with_api_key_async(slow, key_);
  // 300 ms against a stall of 2000 ms leaves a wide margin, and the request's own limit has to win
  // over the client's 20 s for the test to end early.
  slow.timeout = std::chrono::milliseconds(300);
  // Calls send() directly because the key and page calls above it offer no way to pass a time-out.
  auto timed_out = send(default_http_client(), slow);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().kind, FailureKind::Network);
}

}  // namespace
}  // namespace vt::service
