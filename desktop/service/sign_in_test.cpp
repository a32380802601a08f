/*
 * Runs `sign_in` and the background key upgrade against the development service and checks what
 * each leaves behind: the stored key, the saved server, the running engine and the requests sent.
 * A sign-in checks the key at `/api-key/me` and then exchanges it for an app token at
 * `/auth/app/key-login`; the tests make either step, or the key store, fail. `KEY_UPGRADE_RUNNING`
 * is shared by the whole process: a test sets it before starting the upgrade, and the upgrade
 * clears it when done.
 */
#include "desktop/service/sign_in.h"

#include "base/build_settings.h"
#include "desktop/core/settings/settings.h"
#include "desktop/service/async_api_test_fixture.h"
#include "desktop/sync/session.h"

namespace vt::service {
namespace {

using devservice::KeyKind;
using devservice::Rule;

class SignIn : public testing::ServiceFixture {
 protected:
  std::string saved_server() {
    auto settings = core::load_settings(folders_);
    EXPECT_TRUE(settings);
    return settings ? settings->server : "";
  }
  // Asks the disk rather than the loader, so a test can tell that nothing was written at all.
  bool settings_file_exists() { return std::filesystem::exists(*core::settings_path(folders_)); }
};

TEST_F(SignIn, StoresTheAppTokenSavesTheServerAndRestartsTheEngine) {
  const std::string key = issue(KeyKind::Plain);
  // An engine already runs with an older key: the sign-in must restart it with the token.
  ASSERT_TRUE(keys_.store_api_key("default", "old-key"));
  sync::sync_start(app_);
  ASSERT_TRUE(engine_running());

  // The address has a blank in front and two slashes and a blank behind, the key a line break. The
  // checks below expect both without these extras.
  auto name = run([&] { return sign_in(app_, " " + api_base() + "// ", key + "\n"); });
  ASSERT_TRUE(name) << name.error().message;
  EXPECT_EQ(*name, Json("Рабочий ключ"));

  auto token = stored_key("default");
  ASSERT_TRUE(token);
  EXPECT_TRUE(token->starts_with(build::kAppTokenPrefix));
  EXPECT_NE(*token, key);
  // The token did not exist before the sign-in, so it joins the secrets only now, ahead of the log
  // check at the end.
  secrets_.push_back(*token);
  EXPECT_EQ(saved_server(), api_base());
  EXPECT_TRUE(engine_running());
  ASSERT_TRUE(sync::current_session());
  EXPECT_EQ(*sync::current_session(), (sync::Session{api_base(), *token}));

  // Both requests carried the key without its line break.
  for (const char* path : {"/api-key/me", "/auth/app/key-login"}) {
    auto sent = requests(path);
    ASSERT_EQ(sent.size(), 1u) << path;
    EXPECT_EQ(sent[0].headers["x-api-key"], key) << path;
  }
  expect_no_secret_logged();
}

TEST_F(SignIn, ARefusedKeyChangesNothing) {
  auto name = run([&] { return sign_in(app_, api_base(), "not-a-key"); });
  ASSERT_FALSE(name);
  EXPECT_EQ(name.error().message, "Ключ не подошёл");
  EXPECT_TRUE(credentials_.entries.empty());
  EXPECT_FALSE(settings_file_exists());
  EXPECT_FALSE(engine_running());
  // A key refused by the first request must never reach the exchange.
  EXPECT_TRUE(requests("/auth/app/key-login").empty());
}

TEST_F(SignIn, AFailedExchangeStoresThePlainKey) {
  const std::string key = issue(KeyKind::Plain);
  for (int status : {500, 403}) {
    // Without this the rule for 500 would still be in place when the pass for 403 adds its own.
    service_->control().clear_rules();
    script(Rule{.listener = "api", .method = "POST", .path = "/auth/app/key-login", .status = status});
    auto name = run([&] { return sign_in(app_, api_base(), key); });
    ASSERT_TRUE(name) << status << ": " << name.error().message;
    // The sign-in still succeeds, with the plain key in the place of the token.
    EXPECT_EQ(stored_key("default"), key) << status;
    EXPECT_TRUE(engine_running());
  }
  expect_no_secret_logged();
}

TEST_F(SignIn, AKeyStoreThatRefusesTheWriteLeavesTheSettingsAlone) {
  const std::string key = issue(KeyKind::Plain);
  credentials_.fail_write = platform::ERROR_NO_SUCH_LOGON_SESSION;
  auto name = run([&] { return sign_in(app_, api_base(), key); });
  ASSERT_FALSE(name);
  EXPECT_TRUE(name.error().message.starts_with("Хранилище ключей Windows: ")) << name.error().message;
  // The message is shown to the user, so it must not carry the key.
  EXPECT_EQ(name.error().message.find(key), std::string::npos);
  EXPECT_FALSE(settings_file_exists());
  EXPECT_FALSE(engine_running());
}

TEST_F(SignIn, TheKeyUpgradeReplacesOnlyTheKeyThatWasSent) {
  const std::string key = issue(KeyKind::Plain);
  struct Case {
    const char* what;
    // What the store holds when the exchange is answered; nullopt stands for no key at all.
    std::optional<std::string> stored_when_answered;
    bool token_expected;
  };
  const Case cases[] = {
      {"still the key sent", key, true},
      {"changed meanwhile", std::string("other-key"), false},
      {"signed out meanwhile", std::nullopt, false},
  };
  for (const auto& c : cases) {
    Status seeded = c.stored_when_answered ? keys_.store_api_key("default", *c.stored_when_answered)
                                           : keys_.forget_api_key("default");
    ASSERT_TRUE(seeded) << c.what;
    KEY_UPGRADE_RUNNING = true;
    key_login_task(app_, api_base() + "/", key);
    EXPECT_FALSE(KEY_UPGRADE_RUNNING) << c.what;
    auto now = stored_key("default");
    if (c.token_expected) {
      ASSERT_TRUE(now) << c.what;
      EXPECT_TRUE(now->starts_with(build::kAppTokenPrefix)) << c.what;
      secrets_.push_back(*now);
    } else {
      // Compares two optionals, so after a sign-out the store must still be empty: the late token
      // may not sign the user in again.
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

TEST_F(SignIn, TheSpawnedUpgradeRunsInTheBackground) {
  const std::string key = issue(KeyKind::Plain);
  ASSERT_TRUE(keys_.store_api_key("default", key));
  KEY_UPGRADE_RUNNING = true;
  spawn_key_login(app_, api_base(), key);
  // The task runs on another thread, so the test waits for the flag to drop. The store is read
  // only after that, which requires the task to store the token before it clears the flag.
  ASSERT_TRUE(eventually([] { return !KEY_UPGRADE_RUNNING.load(); }));
  auto now = stored_key("default");
  ASSERT_TRUE(now);
  EXPECT_TRUE(now->starts_with(build::kAppTokenPrefix));
  EXPECT_EQ(requests("/auth/app/key-login").size(), 1u);
}

}  // namespace
}  // namespace vt::service
