/*
 * Tests the status command through its whole reply and then its side effects: the engine, the
 * stored key, the account's name and the background exchange of a plain key for an app token. The
 * local service answers, either by its own state or by a rule scripted for the test. The global
 * KEY_UPGRADE_RUNNING guards the exchange, so the tests reset it, set it by hand to hold an
 * exchange off, and wait for it to fall to know that one has ended.
 */
#include "desktop/service/accounts_commands/status.h"

#include <sys/stat.h>

#include "base/build_settings.h"
#include "desktop/core/settings/accounts.h"
#include "desktop/service/accounts_commands/accounts_commands.h"
#include "desktop/service/async_api/async_api_test_fixture.h"
#include "desktop/service/sign_in/sign_in.h"
#include "desktop/sync/accounts_switch/accounts_switch.h"
#include "desktop/sync/session/session.h"

namespace vt::service {
namespace {

using devservice::KeyKind;
using devservice::Rule;

class Status : public testing::ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    // The flag is global: left set by an earlier test, it would keep status from starting an
    // exchange here.
    KEY_UPGRADE_RUNNING = false;
    seed_accounts({account("default")}, "default");
  }
  void TearDown() override {
    // An exchange runs in the background and uses the app and the service of this fixture, so it
    // has to end before they are torn down.
    ASSERT_TRUE(eventually([] { return !KEY_UPGRADE_RUNNING.load(); }));
    ServiceFixture::TearDown();
  }
  Json check() {
    auto reply = run([&] { return status(app_); });
    EXPECT_TRUE(reply) << reply.error().message;
    // A failed call is recorded above and gives a null Json, so the test goes on without reading a
    // value that is not there.
    return reply ? *reply : Json();
  }
  Json expected(bool signed_in, Json key_name, bool is_admin, Json error, Json notice, bool via_app) {
    // The server and the folder come from the settings as they stand at the call, so a test spells
    // out only the fields that vary.
    core::Settings s = settings();
    return Json{{"signed_in", signed_in}, {"server", s.server}, {"key_name", std::move(key_name)},
                {"is_admin", is_admin}, {"sync_folder", s.sync_folder}, {"error", std::move(error)},
                {"notice", std::move(notice)}, {"via_app", via_app}};
  }
  // Used to notice a write: where a save replaces the file instead of rewriting it in place, the
  // inode number changes, even if the contents are the same.
  ino_t settings_inode() {
    // The struct keyword is needed because the function stat hides the type of the same name.
    struct stat info {};
    ::stat(core::settings_path(folders_)->c_str(), &info);
    return info.st_ino;
  }
};

TEST_F(Status, WithoutAKeyNothingIsAsked) {
  EXPECT_EQ(check(), expected(false, nullptr, false, nullptr, nullptr, false));
  EXPECT_TRUE(service_->control().requests().empty());
  EXPECT_FALSE(engine_running());
}

TEST_F(Status, AnAcceptedPlainKeyStartsTheEngineNamesTheAccountAndUpgradesOnce) {
  const std::string key = issue(KeyKind::Plain);
  ASSERT_TRUE(keys_.store_api_key("default", key));
  EXPECT_EQ(check(), expected(true, "Рабочий ключ", false, nullptr, nullptr, false));
  EXPECT_TRUE(engine_running());
  EXPECT_EQ(settings().accounts.at(0).name, "Рабочий ключ");

  // The check replies without waiting for the exchange, so the stored token can be read only once
  // the flag has fallen.
  ASSERT_TRUE(eventually([] { return !KEY_UPGRADE_RUNNING.load(); }));
  EXPECT_EQ(requests("/auth/app/key-login").size(), 1u);
  auto token = stored_key("default");
  ASSERT_TRUE(token);
  EXPECT_TRUE(token->starts_with(build::kAppTokenPrefix));
  // The token from the exchange is a new secret, added so that the log check at the end covers it
  // as well.
  secrets_.push_back(*token);

  // Signed in with the token now: no further exchange, and the unchanged name is not written.
  const ino_t before = settings_inode();
  EXPECT_EQ(check(), expected(true, "Рабочий ключ", false, nullptr, nullptr, true));
  EXPECT_EQ(settings_inode(), before);
  EXPECT_EQ(requests("/auth/app/key-login").size(), 1u);
  expect_no_secret_logged();
}

TEST_F(Status, OnlyOneKeyExchangeRunsAtATime) {
  const std::string key = issue(KeyKind::Plain);
  ASSERT_TRUE(keys_.store_api_key("default", key));
  // With the flag already set, the atomic exchange in status returns true and no second key login
  // is started, though the check itself succeeds.
  KEY_UPGRADE_RUNNING = true;  // an exchange is under way
  EXPECT_TRUE(check()["signed_in"]);
  EXPECT_TRUE(requests("/auth/app/key-login").empty());
  EXPECT_EQ(stored_key("default"), key);

  KEY_UPGRADE_RUNNING = false;
  // The rule answers once with 500, so the first key login fails and the one after it gets the
  // service's normal reply. That makes the two requests counted at the end.
  script(Rule{.listener = "api", .method = "POST", .path = "/auth/app/key-login", .status = 500, .times = 1});
  EXPECT_TRUE(check()["signed_in"]);
  ASSERT_TRUE(eventually([] { return !KEY_UPGRADE_RUNNING.load(); }));
  EXPECT_EQ(stored_key("default"), key);  // the exchange failed: the key stays
  EXPECT_TRUE(check()["signed_in"]);       // and the next accepted call tries again
  ASSERT_TRUE(eventually([] { return !KEY_UPGRADE_RUNNING.load(); }));
  EXPECT_EQ(requests("/auth/app/key-login").size(), 2u);
}

TEST_F(Status, AcceptedTokensAreNotExchanged) {
  // Both kinds are accepted and neither is exchanged, but only an app token is reported as
  // via_app.
  for (KeyKind kind : {KeyKind::AppToken, KeyKind::ServiceToken}) {
    ASSERT_TRUE(keys_.store_api_key("default", issue(kind)));
    Json reply = check();
    EXPECT_TRUE(reply["signed_in"]);
    EXPECT_EQ(reply["via_app"], kind == KeyKind::AppToken);
  }
  EXPECT_TRUE(requests("/auth/app/key-login").empty());
  EXPECT_FALSE(KEY_UPGRADE_RUNNING);
}

TEST_F(Status, ARevokedAppTokenSignsTheAccountOut) {
  const std::string token = issue(KeyKind::AppToken);
  ASSERT_TRUE(keys_.store_api_key("default", token));
  sync::sync_start(app_);
  ASSERT_TRUE(engine_running());
  // Revoking on the service's side leaves the token in the key store, so the next check still
  // sends it and is refused.
  ASSERT_TRUE(service_->state().revoke_key(token));

  EXPECT_EQ(check(), expected(false, nullptr, false, nullptr, "Вход в приложение завершён на сайте. Войдите снова.", true));
  EXPECT_FALSE(engine_running());
  EXPECT_FALSE(stored_key("default"));
  EXPECT_FALSE(sync::current_session());  // no later request sends the revoked token
  EXPECT_TRUE(unregistered().empty());
  EXPECT_EQ(settings().accounts.size(), 1u);

  // The notice appears once. The first reply still describes the refused token, with via_app true;
  // by now the key is forgotten, so this check returns early with the plain signed-out reply.
  EXPECT_EQ(check(), expected(false, nullptr, false, nullptr, nullptr, false));
  expect_no_secret_logged();
}

TEST_F(Status, OtherFailuresReportAnErrorAndKeepTheKey) {
  // Nothing is expected to listen on this port, so the connection itself fails.
  const std::string closed = "http://127.0.0.1:1";
  struct Case {
    std::string key;
    std::string server;
    std::optional<Rule> rule;
    std::string error;  // the whole text, or its beginning when it ends in ": "
    bool via_app;
  };
  const std::string app_prefix(build::kAppTokenPrefix), service_prefix(build::kServiceTokenPrefix);
  // Only a refused app token signs an account out, and these cases lie just beside that one:
  // refused keys that are not app tokens, app tokens that fail with a 204 or no connection, a 500,
  // and a 200 whose key object is empty, which is reported as a lost connection.
  const Case cases[] = {
      {"plain-not-issued", "", std::nullopt, "Ключ не подошёл", false},
      {service_prefix + "not-issued", "", std::nullopt, "Ключ не подошёл", false},
      {app_prefix.substr(0, 3), "", std::nullopt, "Ключ не подошёл", false},  // too short for a token
      {app_prefix + "x", "", Rule{.listener = "api", .method = "GET", .path = "/api-key/me", .status = 204}, "Сервер ответил кодом 204", true},
      {"plain-2", "", Rule{.listener = "api", .method = "GET", .path = "/api-key/me", .status = 500}, "Сервер ответил кодом 500", false},
      {app_prefix + "y", closed, std::nullopt, "Нет связи с сервером: ", true},
      {"plain-3", "", Rule{.listener = "api", .method = "GET", .path = "/api-key/me", .status = 200, .body = R"({"key":{}})"}, "Нет связи с сервером: ", false},
  };
  // The engine is started before the loop, so each case can show that a failed check leaves it
  // running.
  ASSERT_TRUE(keys_.store_api_key("default", "started"));
  sync::sync_start(app_);
  for (const auto& c : cases) {
    service_->control().clear_rules();
    if (c.rule) script(*c.rule);
    seed_accounts({account("default", c.server)}, "default");
    ASSERT_TRUE(keys_.store_api_key("default", c.key));
    Json reply = check();
    EXPECT_FALSE(reply["signed_in"]) << c.key;
    EXPECT_EQ(reply["via_app"], c.via_app) << c.key;
    EXPECT_EQ(reply["notice"], nullptr) << c.key;
    ASSERT_TRUE(reply["error"].is_string()) << c.key;
    const std::string error = reply["error"];
    if (c.error.ends_with(": ")) EXPECT_TRUE(error.starts_with(c.error)) << error;
    else EXPECT_EQ(error, c.error);
    EXPECT_EQ(stored_key("default"), c.key);
    EXPECT_TRUE(engine_running()) << c.key;
  }
  // A key exchange follows only an accepted key, and none was accepted here.
  EXPECT_TRUE(requests("/auth/app/key-login").empty());
}

TEST_F(Status, ARefusalThatArrivesAfterASwitchCostsNoOtherAccountItsKey) {
  const std::string token = issue(KeyKind::AppToken);
  const std::string other_key = issue(KeyKind::Plain);
  seed_accounts({account("default"), account("b")}, "default");
  ASSERT_TRUE(keys_.store_api_key("default", token));
  ASSERT_TRUE(keys_.store_api_key("b", other_key));
  // The delay holds the refusal back for 1.5 seconds, which leaves time to switch accounts while
  // the check is still waiting.
  script(Rule{.listener = "api", .method = "GET", .path = "/api-key/me", .status = 401, .delay_ms = 1500, .times = 1});

  auto reply = app_.runtime.submit([&] { return status(app_); });
  // The request must have arrived before the switch; otherwise status might read "b" as the active
  // account and check its key instead.
  ASSERT_TRUE(eventually([&] { return requests("/api-key/me").size() == 1; }));
  ASSERT_TRUE(sync::switch_active_account(app_, "b"));
  ASSERT_TRUE(engine_running());

  auto answered = reply.get();
  ASSERT_TRUE(answered);
  // The token was refused, so the notice is still given. Only the sign-out is withheld, because
  // "default" is no longer the active account.
  EXPECT_EQ((*answered)["notice"], "Вход в приложение завершён на сайте. Войдите снова.");
  EXPECT_EQ(stored_key("b"), other_key);
  // Even the refused token stays: a key is forgotten only while its account is active and still
  // holds it.
  EXPECT_EQ(stored_key("default"), token);
  EXPECT_TRUE(engine_running());
  EXPECT_EQ(core::active_account(), "b");
}

TEST_F(Status, TheFirstAcceptedCheckOfANewAccountEndsItsAddition) {
  ASSERT_TRUE(run([&] { return account_add(app_); }));
  ASSERT_EQ(account_adding(), Json("default"));
  const std::string added = core::active_account();
  ASSERT_NE(added, "default");

  // Without a key the check returns before any request, and the addition stays pending because
  // only an accepted key ends it.
  EXPECT_FALSE(check()["signed_in"]);
  EXPECT_EQ(account_adding(), Json("default"));

  // Signed in as a sign-in leaves it: the key stored and the server recorded.
  ASSERT_TRUE(keys_.store_api_key(added, issue(KeyKind::AppToken)));
  // A new account starts with the built-in server, so it has to be pointed at the test service
  // before its token can be accepted.
  ASSERT_TRUE(core::update_settings(folders_, [&](core::Settings& s) {
    s.server = api_base();
    return ok();
  }));
  EXPECT_TRUE(check()["signed_in"]);
  EXPECT_EQ(account_adding(), Json(nullptr));
  core::Settings s = settings();
  EXPECT_EQ(s.active, added);
  // The new account had an empty name; the accepted check gave it the name of its key.
  EXPECT_EQ(s.accounts.back().name, "Рабочий ключ");
}

}  // namespace
}  // namespace vt::service
