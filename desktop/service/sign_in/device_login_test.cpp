/*
 * Tests the browser sign-in against a development service that runs inside the test. Some tests
 * let that service answer by itself and approve, deny or expire the user code the way a user or
 * time would; others script a single reply to reach malformed bodies and error statuses. Besides
 * the value given to the page, the tests check what is left behind: the pending slot, the stored
 * key, the engine, the opened addresses and the requests sent.
 */
#include "desktop/service/sign_in/device_login.h"

#include "base/build_settings.h"
#include "desktop/core/settings/settings.h"
#include "desktop/service/async_api/async_api_test_fixture.h"
#include "desktop/sync/session/session.h"

namespace vt::service {
namespace {

using devservice::Rule;

// The pending slot belongs to the process, not to the fixture, so it is emptied both before and
// after a test; otherwise a sign-in left by one test would be seen by the next.
class DeviceLogin : public testing::ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    device_login_cancel();
  }
  void TearDown() override {
    device_login_cancel();
    ServiceFixture::TearDown();
  }

  // Gives a null Json on failure after recording the error, so a caller that needs the members
  // should check for an object first.
  Json start() {
    auto started = run([&] { return device_login_start(app_, api_base()); });
    EXPECT_TRUE(started) << started.error().message;
    return started ? *started : Json();
  }
  Result<Json> poll() {
    return run([&] { return device_login_poll(app_); });
  }
  // The rule is good for one request, so each table case scripts its own reply.
  void script_start(const Json& reply) {
    script(Rule{.listener = "api", .method = "POST", .path = "/auth/app/start", .status = 200, .body = reply.dump(), .times = 1});
  }
  void script_poll(int status, std::string body) {
    script(Rule{.listener = "api", .method = "POST", .path = "/auth/app/poll", .status = status, .body = std::move(body), .times = 1});
  }
  // The interval is a Json value so that a case can pass a number the decoder refuses, such as -1.
  // Here expires_in is 900, unlike the 600 of the service's own replies.
  Json start_reply(Json::value_type interval, const std::string& url) {
    return Json{{"device_code", "dc-1"}, {"user_code", "ABCD-EFGH"}, {"verification_uri", "https://x/device"},
                {"verification_uri_complete", url}, {"interval", interval}, {"expires_in", 900}};
  }
};

// Covers both bounds, their neighbours and the largest 64-bit value, which must come down to 10
// without wrapping.
TEST(PollInterval, ClampedToTwoToTen) {
  struct Case {
    std::uint64_t offered;
    std::uint64_t used;
  };
  const Case cases[] = {{0, 2}, {1, 2}, {2, 2}, {5, 5}, {10, 10}, {11, 10}, {30, 10}, {UINT64_MAX, 10}};
  for (const auto& c : cases) EXPECT_EQ(poll_interval(c.offered), c.used) << c.offered;
}

// Follows one sign-in from start to stored token with no scripted replies, so the 5 and 600 below
// are the service's own numbers.
TEST_F(DeviceLogin, ApprovedSignInStoresTheTokenAndEmptiesTheSlot) {
  Json page = start();
  ASSERT_TRUE(page.is_object());
  std::vector<std::string> members;
  for (auto& [name, value] : page.items()) members.push_back(name);
  // Pins the order of the members as well as their names; the object must keep insertion order for
  // this to hold.
  EXPECT_EQ(members, (std::vector<std::string>{"user_code", "url", "interval", "expires_in"}));
  EXPECT_EQ(page["interval"], 5);
  EXPECT_EQ(page["expires_in"], 600);
  EXPECT_EQ(opened(), std::vector<std::string>{page["url"].get<std::string>()});
  auto sent = requests("/auth/app/start");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, device_info_body().dump());
  // No key exists yet, so the request must not carry the key header.
  EXPECT_EQ(sent[0].headers.count("x-api-key"), 0u);

  auto pending = poll();
  ASSERT_TRUE(pending) << pending.error().message;
  EXPECT_EQ(*pending, Json("pending"));

  // Stands for the user confirming the code in the browser; only the next poll learns of it.
  ASSERT_TRUE(service_->device_logins().approve(page["user_code"], service_->state().demo_account().id));
  auto approved = poll();
  ASSERT_TRUE(approved) << approved.error().message;
  EXPECT_EQ(*approved, Json("approved"));

  auto token = stored_key("default");
  ASSERT_TRUE(token);
  EXPECT_TRUE(token->starts_with(build::kAppTokenPrefix));
  // Added before the log check at the end, so that the new token is among the texts looked for.
  secrets_.push_back(*token);
  EXPECT_EQ(core::load_settings(folders_)->server, api_base());
  EXPECT_TRUE(engine_running());
  EXPECT_EQ(sync::current_session()->key, *token);
  EXPECT_FALSE(pending_device_login());

  // With the slot empty, a poll answers "cancelled" by itself: the request count must not grow.
  const size_t polls = requests("/auth/app/poll").size();
  EXPECT_EQ(*poll(), Json("cancelled"));
  EXPECT_EQ(requests("/auth/app/poll").size(), polls);
  expect_no_secret_logged();
}

TEST_F(DeviceLogin, StartRepliesAndWhatIsOpened) {
  struct Case {
    Json reply;
    std::uint64_t interval;
    bool opened;
  };
  const Case cases[] = {
      {start_reply(0, "https://site.test/d?c=1"), 2, true},
      {start_reply(30, "https://site.test/d?c=2"), 10, true},
      {start_reply(5, "http://site.test/d?c=3"), 5, false},
      {start_reply(5, "HTTPS://site.test/d?c=4"), 5, false},
      {start_reply(5, ""), 5, false},
      {start_reply(5, " https://site.test/d?c=5"), 5, false},
  };
  for (const auto& c : cases) {
    const std::string url = c.reply["verification_uri_complete"];
    // The list of opened addresses grows over the cases, so each case compares with the count
    // taken just before it.
    const size_t opened_before = opened().size();
    script_start(c.reply);
    Json page = start();
    EXPECT_EQ(page["url"], url);
    EXPECT_EQ(page["interval"], c.interval) << url;
    EXPECT_EQ(page["expires_in"], 900);
    EXPECT_EQ(opened().size(), opened_before + (c.opened ? 1 : 0)) << url;
    EXPECT_EQ(pending_device_login()->device_code, "dc-1");
  }
}

// The slot is filled only after a 200 reply has been decoded completely, so none of these failures
// may touch the earlier sign-in.
TEST_F(DeviceLogin, AFailedStartKeepsTheSignInPendingFromBefore) {
  start();
  auto before = pending_device_login();
  ASSERT_TRUE(before);
  EXPECT_EQ(before->base, api_base());

  const std::string decode = "Нет связи с сервером: error decoding response body: ";
  Json without_page = start_reply(5, "https://x/d");
  without_page.erase("verification_uri");
  Json negative = start_reply(-1, "https://x/d");
  struct Case {
    int status;
    std::string body;
    std::string message;
  };
  // The body with the doubled device_code also lacks the other members; the duplicate is what gets
  // reported because parsing fails before any member is looked up.
  const Case cases[] = {
      {200, without_page.dump(), decode + "missing field `verification_uri`"},
      {200, negative.dump(), decode + "invalid value of `interval`, expected a non-negative integer"},
      {200, R"({"device_code":"a","device_code":"b"})", decode + "duplicate field `device_code`"},
      {401, "", "Сервер ответил кодом 401"},
      {500, "", "Сервер ответил кодом 500"},
  };
  for (const auto& c : cases) {
    script(Rule{.listener = "api", .method = "POST", .path = "/auth/app/start", .status = c.status, .body = c.body, .times = 1});
    auto started = run([&] { return device_login_start(app_, api_base()); });
    ASSERT_FALSE(started) << c.body;
    EXPECT_EQ(started.error().message, c.message);
    auto still = pending_device_login();
    ASSERT_TRUE(still);
    // Compares the code itself, since a slot that is merely filled could hold the one from the
    // failed reply.
    EXPECT_EQ(still->device_code, before->device_code);
  }
}

// The last column tells final answers from failures: a status the service names ends the sign-in,
// while an HTTP error, an undecodable body or an approval without a valid app token leaves it
// pending for another poll. A 404 is the one error status that counts as an answer.
TEST_F(DeviceLogin, PollOutcomes) {
  const std::string no_token = "Сервер не выдал токен приложения";
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> resolves;  // or rejects with `message`
    std::string message;
    bool still_pending;
  };
  const Case cases[] = {
      {404, "", "expired", "", false},
      {200, R"({"status":"denied","token":null})", "denied", "", false},
      {200, R"({"status":"Pending"})", "Pending", "", false},
      {200, R"({"status":"expired"})", "expired", "", false},
      {500, "", std::nullopt, "Сервер ответил кодом 500", true},
      {403, "", std::nullopt, "Сервер ответил кодом 403", true},
      {200, R"({"status":"approved","token":null})", std::nullopt, no_token, true},
      {200, R"({"status":"approved"})", std::nullopt, no_token, true},
      {200, R"({"status":"approved","token":"xyz_token"})", std::nullopt, no_token, true},
      {200, R"({"token":"x"})", std::nullopt, "Нет связи с сервером: error decoding response body: missing field `status`",
       true},
  };
  for (const auto& c : cases) {
    // Starts afresh for each case, because a final status in the case before has emptied the slot.
    start();
    script_poll(c.status, c.body);
    auto polled = poll();
    if (c.resolves) {
      ASSERT_TRUE(polled) << c.body << ": " << polled.error().message;
      EXPECT_EQ(*polled, Json(*c.resolves));
    } else {
      ASSERT_FALSE(polled) << c.body;
      EXPECT_EQ(polled.error().message, c.message);
    }
    EXPECT_EQ(pending_device_login().has_value(), c.still_pending) << c.status << " " << c.body;
  }
  // None of the cases completes a sign-in, so after all of them there is still no key and no
  // engine.
  EXPECT_FALSE(stored_key("default"));
  EXPECT_FALSE(engine_running());
}

// Here the service itself produces the outcomes, which checks that its real replies match what the
// scripted cases assume.
TEST_F(DeviceLogin, TheServiceOutcomesOfDenialExpiryAndCancel) {
  const std::string demo = service_->state().demo_account().id;
  Json page = start();
  ASSERT_TRUE(service_->device_logins().deny(page["user_code"]));
  EXPECT_EQ(*poll(), Json("denied"));

  page = start();
  ASSERT_TRUE(service_->device_logins().expire(page["user_code"]));
  EXPECT_EQ(*poll(), Json("expired"));
  EXPECT_FALSE(pending_device_login());

  // A cancelled sign-in is not asked about again, even once it is approved.
  page = start();
  EXPECT_EQ(device_login_cancel(), Json(nullptr));
  ASSERT_TRUE(service_->device_logins().approve(page["user_code"], demo));
  // Counted after the approval, so an unchanged number shows that the poll sent nothing and could
  // not pick up the approved token.
  const size_t polls = requests("/auth/app/poll").size();
  EXPECT_EQ(*poll(), Json("cancelled"));
  EXPECT_EQ(requests("/auth/app/poll").size(), polls);
  EXPECT_FALSE(stored_key("default"));
}

// Two services run side by side; the base kept by the latest start decides which one is polled.
TEST_F(DeviceLogin, PollsGoToTheBaseOfTheLatestStart) {
  // Given a folder of its own below the test's, apart from the fixture's service.
  auto other = devservice::DevService::start(devservice::Options{folder_.path() / "other"});
  ASSERT_TRUE(other);
  auto first = run([&] { return device_login_start(app_, (*other)->api_base() + "/"); });
  ASSERT_TRUE(first);
  Json second = start();
  EXPECT_EQ(pending_device_login()->base, api_base());

  // The settings naming another server meanwhile does not move the polls either.
  ASSERT_TRUE(core::update_settings(folders_, [&](core::Settings& s) {
    s.server = (*other)->api_base();
    return ok();
  }));
  EXPECT_EQ(*poll(), Json("pending"));
  // The poll is counted at the fixture's service, although the settings now name the other one.
  EXPECT_EQ(requests("/auth/app/poll").size(), 1u);
  EXPECT_TRUE((*other)->control().requests().size() == 1u);  // its start alone
}

}  // namespace
}  // namespace vt::service
