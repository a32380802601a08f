/*
 * Tests sign-in with an API key and the background exchange of a stored key for an app token,
 * against a development service and a replaceable credential store. The sign-in tests follow its
 * fixed order: check the key, try the exchange, store the credential, save the server, restart the
 * engine. Each failure is checked for what the later steps must then have left untouched. The
 * upgrade tests change the stored key or the active account around the exchange, and check that
 * the token lands only where the sent key still is.
 */
#include "desktop/service/sign_in/sign_in.h"

#include "base/build_settings.h"
#include "desktop/core/keystore/keystore.h"
#include "desktop/core/settings/accounts.h"
#include "desktop/core/settings/settings.h"
#include "desktop/service/async_api/async_api_test_fixture.h"
#include "desktop/service/transport/tls_test_support.h"
#include "desktop/sync/session/session.h"

namespace vt::service {
namespace {

using devservice::KeyKind;
using devservice::Rule;

// Adds two views of the settings: the saved server, and whether a settings file was written at
// all, which loading the settings would not tell.
class SignIn : public testing::ServiceFixture {
 protected:
  std::string saved_server() {
    auto settings = core::load_settings(folders_);
    EXPECT_TRUE(settings);
    return settings ? settings->server : "";
  }
  bool settings_file_exists() { return std::filesystem::exists(*core::settings_path(folders_)); }
};

TEST_F(SignIn, StoresTheAppTokenSavesTheServerAndRestartsTheEngine) {
  const std::string key = issue(KeyKind::Plain);
  // An engine already runs with an older key: the sign-in must restart it with the token.
  ASSERT_TRUE(keys_.store_api_key("default", "old-key"));
  sync::sync_start(app_);
  ASSERT_TRUE(engine_running());

  // The address has blanks and two extra slashes around it and the key ends in a line break; both
  // must be cleaned before they are sent or stored.
  auto name = run([&] { return sign_in(app_, " " + api_base() + "// ", key + "\n"); });
  ASSERT_TRUE(name) << name.error().message;
  EXPECT_EQ(*name, Json("Рабочий ключ"));

  auto token = stored_key("default");
  ASSERT_TRUE(token);
  EXPECT_TRUE(token->starts_with(build::kAppTokenPrefix));
  // The exchange succeeded, so the token is stored in place of the key typed in.
  EXPECT_NE(*token, key);
  secrets_.push_back(*token);
  EXPECT_EQ(saved_server(), api_base());
  EXPECT_TRUE(engine_running());
  ASSERT_TRUE(sync::current_session());
  // Comparing server and token together shows that the engine was restarted: a session from before
  // would still hold "old-key".
  EXPECT_EQ(*sync::current_session(), (sync::Session{api_base(), *token}));

  // Both requests carried the key without its line break.
  for (const char* path : {"/api-key/me", "/auth/app/key-login"}) {
    auto sent = requests(path);
    ASSERT_EQ(sent.size(), 1u) << path;
    EXPECT_EQ(sent[0].headers["x-api-key"], key) << path;
  }
  expect_no_secret_logged();
}

// The key check and the exchange must both follow a redirect from http to https on the same host
// without losing the key header or the request body.
TEST_F(SignIn, AnHttpServerThatRedirectsToHttpsSignsIn) {
  const std::string certificate = testing::site_certificate(service_->site_base());
  ASSERT_FALSE(certificate.empty());
  // Lets the client accept the certificate of the service's https listener.
  use_trusted_roots(certificate);
  // Drops earlier requests, because the check below expects an exact list of what reached the
  // https listener.
  service_->control().clear_requests();
  const std::string key = issue(KeyKind::Plain);
  const std::string https = service_->site_base();
  // The service moved to https on the same host: every address answers with a redirect there.
  script(Rule{.listener = "api", .method = "GET", .path = "/api-key/me", .status = 301,
              .headers = {{"Location", https + "/api-key/me"}}});
  // A 308 obliges the client to repeat the POST with its body, whereas a 301 is enough for the GET
  // above.
  script(Rule{.listener = "api", .method = "POST", .path = "/auth/app/key-login", .status = 308,
              .headers = {{"Location", https + "/auth/app/key-login"}}});
  script(Rule{.listener = "site", .method = "GET", .path = "/api-key/me", .body = R"({"key":{"name":"Через https"}})"});
  const std::string token = std::string(build::kAppTokenPrefix) + "moved-token";
  script(Rule{.listener = "site", .method = "POST", .path = "/auth/app/key-login", .body = R"({"token":")" + token + R"("})"});

  auto name = run([&] { return sign_in(app_, api_base(), key); });
  // Put back before the assertions on the result, since a failing ASSERT leaves the test at once
  // and would skip it.
  use_trusted_roots("");
  ASSERT_TRUE(name) << name.error().message;
  EXPECT_EQ(*name, Json("Через https"));
  EXPECT_EQ(stored_key("default"), token);
  // The server saved is the address the user gave, not the one the redirects led to.
  EXPECT_EQ(saved_server(), api_base());

  std::vector<std::string> upgraded;
  for (const auto& request : service_->control().requests()) {
    if (request.listener != "site") continue;
    upgraded.push_back(request.method + " " + request.path);
    EXPECT_TRUE(request.headers.contains("x-api-key")) << request.path;  // an upgrade keeps the key
  }
  // The order matters too: the key is checked before it is exchanged.
  EXPECT_EQ(upgraded, (std::vector<std::string>{"GET /api-key/me", "POST /auth/app/key-login"}));
  auto login = requests("/auth/app/key-login");
  // One request reached the http listener and was redirected; the second is its repeat over https.
  ASSERT_EQ(login.size(), 2u);
  EXPECT_EQ(login[1].body, login[0].body);  // a 308 sends the same body again
  secrets_.push_back(token);
  expect_no_secret_logged();
}

// The key check comes first and its error ends the sign-in, so there is no exchange, no stored
// credential, no settings file and no engine.
TEST_F(SignIn, ARefusedKeyChangesNothing) {
  auto name = run([&] { return sign_in(app_, api_base(), "not-a-key"); });
  ASSERT_FALSE(name);
  EXPECT_EQ(name.error().message, "Ключ не подошёл");
  EXPECT_TRUE(credentials_.entries.empty());
  EXPECT_FALSE(settings_file_exists());
  EXPECT_FALSE(engine_running());
  EXPECT_TRUE(requests("/auth/app/key-login").empty());
}

// The exchange is optional: when it fails, sign_in keeps the trimmed key as the credential and
// still completes.
TEST_F(SignIn, AFailedExchangeStoresThePlainKey) {
  const std::string key = issue(KeyKind::Plain);
  for (int status : {500, 403}) {
    // The rule below has no limit on its uses, so the one from the previous status must go before
    // the next is scripted.
    service_->control().clear_rules();
    script(Rule{.listener = "api", .method = "POST", .path = "/auth/app/key-login", .status = status});
    auto name = run([&] { return sign_in(app_, api_base(), key); });
    ASSERT_TRUE(name) << status << ": " << name.error().message;
    EXPECT_EQ(stored_key("default"), key) << status;
    EXPECT_TRUE(engine_running());
  }
  expect_no_secret_logged();
}

// The credential is stored before the server is saved and the engine restarted, so a refused write
// stops the sign-in ahead of both.
TEST_F(SignIn, AKeyStoreThatRefusesTheWriteLeavesTheSettingsAlone) {
  const std::string key = issue(KeyKind::Plain);
  credentials_.fail_write = platform::ERROR_NO_SUCH_LOGON_SESSION;
  auto name = run([&] { return sign_in(app_, api_base(), key); });
  ASSERT_FALSE(name);
  EXPECT_TRUE(name.error().message.starts_with("Хранилище ключей Windows: ")) << name.error().message;
  // The error text reaches the user and must not contain the key.
  EXPECT_EQ(name.error().message.find(key), std::string::npos);
  EXPECT_FALSE(settings_file_exists());
  EXPECT_FALSE(engine_running());
}

// Calls the task directly, so it has finished by the time the checks run. The sent key is the same
// in each case; what differs is the key found in the store once the answer is there.
TEST_F(SignIn, TheKeyUpgradeReplacesOnlyTheKeyThatWasSent) {
  const std::string key = issue(KeyKind::Plain);
  struct Case {
    const char* what;
    std::optional<std::string> stored_when_answered;
    bool token_expected;
  };
  const Case cases[] = {
      {"still the key sent", key, true},
      {"changed meanwhile", std::string("other-key"), false},
      {"signed out meanwhile", std::nullopt, false},
  };
  for (const auto& c : cases) {
    // Seeding before the call is equal to a change during the exchange, because the task reads the
    // store only after the answer has arrived.
    Status seeded = c.stored_when_answered ? keys_.store_api_key("default", *c.stored_when_answered)
                                           : keys_.forget_api_key("default");
    ASSERT_TRUE(seeded) << c.what;
    // Set by hand, as whoever starts an exchange would do; the task clears it on every way out,
    // including the early returns.
    KEY_UPGRADE_RUNNING = true;
    key_login_task(app_, api_base() + "/", key);
    EXPECT_FALSE(KEY_UPGRADE_RUNNING) << c.what;
    auto now = stored_key("default");
    if (c.token_expected) {
      ASSERT_TRUE(now) << c.what;
      EXPECT_TRUE(now->starts_with(build::kAppTokenPrefix)) << c.what;
      secrets_.push_back(*now);
    } else {
      // Either the other key is still there or, after the sign-out, there is still nothing.
      EXPECT_EQ(now, c.stored_when_answered) << c.what;
    }
  }
  // A refused exchange clears the flag too and keeps the key.
  ASSERT_TRUE(keys_.store_api_key("default", key));
  script(Rule{.listener = "api", .method = "POST", .path = "/auth/app/key-login", .status = 401});
  KEY_UPGRADE_RUNNING = true;
  key_login_task(app_, api_base(), key);
  EXPECT_FALSE(KEY_UPGRADE_RUNNING);
  EXPECT_EQ(stored_key("default"), key);
  expect_no_secret_logged();
}

// Credentials that switch the active account while the upgrade reads the key it compares with,
// which is the moment a user's switch can land between the comparison and the store.
class SwitchOnRead final : public platform::Credentials {
 public:
  // Keeps a reference to the inner store, which must therefore outlive this object.
  SwitchOnRead(platform::Credentials& inner, std::string watched, std::string switch_to)
      : inner_(inner), watched_(std::move(watched)), switch_to_(std::move(switch_to)) {}
  Result<platform::StoredCredential> read(std::string_view target_name) override {
    // Switches before the read is passed on, so by the time the task compares the keys the active
    // account is already the other one.
    if (target_name == watched_) core::set_active_account(switch_to_);
    return inner_.read(target_name);
  }
  Status write(const platform::Credential& credential) override { return inner_.write(credential); }
  Status remove(std::string_view target_name) override { return inner_.remove(target_name); }

 private:
  platform::Credentials& inner_;
  std::string watched_, switch_to_;
};

// The task takes the account name once and uses it for both the comparison and the store. If it
// asked for the active account again when storing, the token would go to "second", whose key was
// never compared.
TEST_F(SignIn, TheKeyUpgradeStoresForTheAccountItComparedWith) {
  const std::string key = issue(KeyKind::Plain);
  ASSERT_TRUE(keys_.store_api_key("default", key));
  core::set_active_account("default");
  SwitchOnRead switching(credentials_, core::key_entry("default")->target_name, "second");
  core::KeyStore keys(switching, clock_);  // a cache of its own, so the key is read from the store
  core::App app(folders_, keys);

  KEY_UPGRADE_RUNNING = true;
  key_login_task(app, api_base(), key);
  // Undoes the switch, which was made outside the local objects and would otherwise outlast them.
  core::set_active_account("");
  EXPECT_FALSE(KEY_UPGRADE_RUNNING);

  // Another new key store, so both accounts are read from the credentials themselves and not from
  // a cache filled earlier.
  core::KeyStore fresh(credentials_, clock_);
  auto upgraded = fresh.api_key_for("default");
  ASSERT_TRUE(upgraded);
  ASSERT_TRUE(upgraded->has_value());
  EXPECT_TRUE((*upgraded)->starts_with(build::kAppTokenPrefix));
  secrets_.push_back(**upgraded);
  auto other = fresh.api_key_for("second");
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->has_value()) << "the token went to the account switched to";
}

// The spawned task is detached and gives nothing to wait on, so the test waits for the flag.
TEST_F(SignIn, TheSpawnedUpgradeRunsInTheBackground) {
  const std::string key = issue(KeyKind::Plain);
  ASSERT_TRUE(keys_.store_api_key("default", key));
  KEY_UPGRADE_RUNNING = true;
  spawn_key_login(app_, api_base(), key);
  // The flag is cleared as the task returns, after the token was stored, so the key can be read as
  // soon as this holds.
  ASSERT_TRUE(eventually([] { return !KEY_UPGRADE_RUNNING.load(); }));
  auto now = stored_key("default");
  ASSERT_TRUE(now);
  EXPECT_TRUE(now->starts_with(build::kAppTokenPrefix));
  EXPECT_EQ(requests("/auth/app/key-login").size(), 1u);
}

}  // namespace
}  // namespace vt::service
