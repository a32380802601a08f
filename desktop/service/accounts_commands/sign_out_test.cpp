/*
 * Tests signing out and removing an account by what each leaves behind: requests at the local
 * service, stored keys, the settings file, sync roots and the engine. A root dropped by the
 * engine's own stop leaves unregistered() empty, while account_remove, which calls the app's
 * callback directly, puts the id there; the tests use this to tell the two paths apart.
 */
#include "desktop/service/accounts_commands/sign_out.h"

#include "desktop/core/settings/accounts.h"
#include "desktop/core/settings/settings_test_files.h"
#include "desktop/service/accounts_commands/accounts_commands.h"
#include "desktop/service/async_api/async_api_test_fixture.h"
#include "desktop/sync/session/session.h"

namespace vt::service {
namespace {

using devservice::KeyKind;

class SignOut : public testing::ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    clear_adding_account();
  }
  std::string file_bytes() { return core::testing::read_bytes(*core::settings_path(folders_)); }
  // The service no longer finds a key once it has been revoked.
  bool revoked(const std::string& key) { return !service_->state().find_key(key); }
};

TEST_F(SignOut, RevokesOnlyAnAppTokenAndMovesToTheNextAccountWithAKey) {
  const std::string token_a = issue(KeyKind::AppToken);
  const std::string key_c = issue(KeyKind::Plain);
  // "b" gets no key below, so signing out of "a" passes over it and makes "c" active, while "b"
  // stays in the list.
  seed_accounts({account("a"), account("b"), account("c")}, "a");
  ASSERT_TRUE(keys_.store_api_key("a", token_a));
  ASSERT_TRUE(keys_.store_api_key("c", key_c));
  sync::sync_start(app_);
  // The root is awaited because it may appear only some time after the start. Without this wait,
  // the later check that it is gone could pass although it had never been registered.
  ASSERT_TRUE(eventually([&] { return sync_root_registered("a"); }));

  auto done = run([&] { return sign_out(app_); });
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(*done, Json(nullptr));

  auto logouts = requests("/auth/app/logout");
  ASSERT_EQ(logouts.size(), 1u);
  EXPECT_EQ(logouts[0].headers["x-api-key"], token_a);
  EXPECT_TRUE(revoked(token_a));
  EXPECT_FALSE(stored_key("a"));
  EXPECT_EQ(stored_key("c"), key_c);
  EXPECT_FALSE(sync_root_registered("a"));  // by the engine's stop
  EXPECT_TRUE(unregistered().empty());

  core::Settings s = settings();
  EXPECT_EQ(s.active, "c");
  std::vector<std::string> ids;
  for (const auto& a : s.accounts) ids.push_back(a.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "c"}));
  EXPECT_TRUE(engine_running());
  EXPECT_EQ(sync::current_session()->key, key_c);
  EXPECT_EQ(events(), std::vector<std::string>{"main account-changed"});
  expect_no_secret_logged();
}

TEST_F(SignOut, TheOnlyAccountStaysListedWithoutItsKey) {
  const std::string key = issue(KeyKind::Plain);
  seed_accounts({account("default")}, "default");
  ASSERT_TRUE(keys_.store_api_key("default", key));
  sync::sync_start(app_);
  ASSERT_TRUE(eventually([&] { return sync_root_registered("default"); }));
  // No other account has a key, so the sign-out returns before any settings update and the file
  // must keep exactly these bytes.
  const std::string before = file_bytes();

  ASSERT_TRUE(run([&] { return sign_out(app_); }));
  EXPECT_TRUE(requests("/auth/app/logout").empty());
  // A plain key is only forgotten on this side; the service still accepts it.
  EXPECT_FALSE(revoked(key));
  EXPECT_FALSE(stored_key("default"));
  EXPECT_FALSE(engine_running());
  EXPECT_FALSE(sync::current_session());
  EXPECT_FALSE(sync_root_registered("default"));
  EXPECT_EQ(file_bytes(), before);
  EXPECT_TRUE(events().empty());
}

TEST_F(SignOut, WithoutARunningEngineNoSyncRootIsUnregisteredAndTheAdditionEnds) {
  seed_accounts({account("default")}, "default");
  // The added account is active and has no key, so no engine is running when the sign-out stops
  // it, and "default" has no key to move on to.
  ASSERT_TRUE(run([&] { return account_add(app_); }));
  ASSERT_EQ(account_adding(), Json("default"));
  ASSERT_TRUE(run([&] { return sign_out(app_); }));
  EXPECT_TRUE(unregistered().empty());
  EXPECT_EQ(account_adding(), Json(nullptr));
}

TEST_F(SignOut, RemovingAnotherAccountLeavesTheEngineTheSessionAndTheAdditionAlone) {
  const std::string token_b = issue(KeyKind::AppToken);
  // "b" is listed twice, so the removal has to drop every matching entry and not just the first
  // one found.
  seed_accounts({account("a"), account("b"), account("b")}, "a");
  ASSERT_TRUE(keys_.store_api_key("b", token_b));
  // An account is being added and already signed in; its engine runs.
  ASSERT_TRUE(run([&] { return account_add(app_); }));
  ASSERT_TRUE(keys_.store_api_key(core::active_account(), "key-new"));
  sync::sync_start(app_);
  ASSERT_TRUE(engine_running());
  const auto session = sync::current_session();

  ASSERT_TRUE(run([&] { return account_remove(app_, "b"); }));
  auto logouts = requests("/auth/app/logout");
  ASSERT_EQ(logouts.size(), 1u);
  EXPECT_EQ(logouts[0].headers["x-api-key"], token_b);
  // The active account is now the added one, which has the built-in server. This host therefore
  // shows that the token was sent to the server in b's own entry.
  EXPECT_EQ(logouts[0].headers["host"], api_base().substr(std::string("http://").size()));
  EXPECT_TRUE(revoked(token_b));
  EXPECT_FALSE(stored_key("b"));
  EXPECT_EQ(unregistered(), std::vector<std::string>{"b"});
  for (const auto& a : settings().accounts) EXPECT_NE(a.id, "b");  // both entries
  EXPECT_TRUE(engine_running());
  EXPECT_EQ(sync::current_session(), session);
  // Only signing out clears the pending addition; removing an account that is not active does not
  // touch it.
  EXPECT_EQ(account_adding(), Json("a"));
}

TEST_F(SignOut, RemovingAnUnknownIdChangesNothingAndTheActiveIdSignsOut) {
  seed_accounts({account("a"), account("c")}, "a");
  ASSERT_TRUE(keys_.store_api_key("a", "key-a"));
  ASSERT_TRUE(keys_.store_api_key("c", "key-c"));
  const std::string before = file_bytes();
  EXPECT_EQ(*run([&] { return account_remove(app_, "zz"); }), Json(nullptr));
  EXPECT_EQ(file_bytes(), before);
  EXPECT_TRUE(service_->control().requests().empty());
  EXPECT_TRUE(unregistered().empty());

  // "a" is active, so the removal takes the sign-out path: "c" has a key and takes over, and that
  // switch sends the single event.
  ASSERT_TRUE(run([&] { return account_remove(app_, "a"); }));
  EXPECT_EQ(settings().active, "c");
  EXPECT_FALSE(stored_key("a"));
  EXPECT_EQ(events(), std::vector<std::string>{"main account-changed"});
}

}  // namespace
}  // namespace vt::service
