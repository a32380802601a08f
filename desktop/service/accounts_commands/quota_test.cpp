/*
 * Tests the quota command against the local test service, first without a key and then with one. A
 * case table pairs each scripted status and body with either the Json that must come back or the
 * error text.
 */
#include "desktop/service/accounts_commands/quota.h"

#include "desktop/service/async_api/async_api_test_fixture.h"

namespace vt::service {
namespace {

using devservice::KeyKind;
using devservice::Rule;

class Quota : public testing::ServiceFixture {
 protected:
  Result<Json> ask() {
    return run([&] { return quota(app_); });
  }
};

TEST_F(Quota, WithoutAKeyNothingIsSent) {
  auto reply = ask();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message, "Не выполнен вход");
  // The text is translated when the failure is built, so a change of language shows on the very
  // next call.
  core::set_current_language("en");
  EXPECT_EQ(ask().error().message, "Not signed in");
  EXPECT_TRUE(service_->control().requests().empty());
}

TEST_F(Quota, PassesTheReplyOnUnchangedToTheServerWithoutTrailingSlashes) {
  const std::string key = issue(KeyKind::Plain);
  // The two extra slashes must be gone before the path is appended, so that the service sees plain
  // /quota.
  seed_accounts({account("default", api_base() + "//")}, "default");
  ASSERT_TRUE(keys_.store_api_key("default", key));
  auto reply = ask();
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_TRUE((*reply)["usage"].is_object());
  EXPECT_TRUE((*reply)["quota"].is_object());
  auto sent = requests("/quota");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].headers["x-api-key"], key);

  struct Case {
    int status;
    std::string body;
    std::optional<Json> resolves;
    std::string message;  // the whole text, or its beginning when it ends in ": "
  };
  // Only status 200 with a body that parses is a success: a 201 with a valid {} still fails, while
  // arrays and bare numbers pass. An empty or broken body at 200 is reported as a lost connection.
  const Case cases[] = {
      {200, "{}", Json::object(), ""},
      {200, R"({"b":1,"a":2})", Json{{"b", 1}, {"a", 2}}, ""},
      {200, "[1,2]", Json{1, 2}, ""},
      {200, " 7 ", Json(7), ""},
      {200, "", std::nullopt, "Нет связи с сервером: "},
      {200, "{nope", std::nullopt, "Нет связи с сервером: "},
      {201, "{}", std::nullopt, "Сервер ответил кодом 201"},
      {204, "", std::nullopt, "Сервер ответил кодом 204"},
      {401, "", std::nullopt, "Ключ не подошёл"},
      {403, "", std::nullopt, "Ключ не подошёл"},
  };
  for (const auto& c : cases) {
    // Rules of the previous case are dropped, so only the one scripted next can answer.
    service_->control().clear_rules();
    script(Rule{.listener = "api", .method = "GET", .path = "/quota", .status = c.status, .body = c.body});
    auto got = ask();
    if (c.resolves) {
      ASSERT_TRUE(got) << c.body << ": " << got.error().message;
      EXPECT_EQ(got->dump(), c.resolves->dump());
    } else {
      ASSERT_FALSE(got) << c.status << " " << c.body;
      if (c.message.ends_with(": ")) EXPECT_TRUE(got.error().message.starts_with(c.message)) << got.error().message;
      else EXPECT_EQ(got.error().message, c.message);
    }
  }
  EXPECT_EQ(stored_key("default"), key);  // a refusal is only reported
  expect_no_secret_logged();
}

}  // namespace
}  // namespace vt::service
