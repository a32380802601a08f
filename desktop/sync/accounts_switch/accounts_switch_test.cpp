/*
 * Exercises account switching first on a bare settings record, then on a program with a running
 * engine. The fixture saves two accounts with a key for each and starts the engine on "a", while
 * callbacks record events, verb registrations and unregistered sync roots. The published account,
 * the hidden domains, the metadata flag and the log are process-wide, so tests set up or restore
 * the values they rely on.
 */
#include "desktop/sync/accounts_switch/accounts_switch.h"

#include <gtest/gtest.h>

#include "base/fake_clock.h"
#include "base/testing/temp_folder.h"
#include "desktop/core/i18n/i18n.h"
#include "desktop/core/log/log.h"
#include "desktop/core/settings/accounts.h"
#include "desktop/core/settings/settings.h"
#include "desktop/sync/engine/engine.h"
#include "desktop/sync/session/session.h"
#include "desktop/upload/exclusions/exclusions.h"
#include "desktop/upload/prepare_upload/strip_meta.h"
#include "platform/credentials_fake.h"
#include "platform/known_folders_fake.h"

namespace vt::sync {
namespace {

core::Account account(std::string id, std::string server, std::string folder, std::vector<std::string> hidden = {}) {
  // Fields are filled by position, and server and folder are both strings, so swapping them would
  // still compile.
  return core::Account{std::move(id), "", std::move(server), std::move(folder), std::move(hidden)};
}

// The view differs from a's entry in both folder and hidden domains, which makes the write-back
// visible when the account changes.
core::Settings two_accounts() {
  core::Settings settings;
  settings.active = "a";
  settings.server = "https://a.test";
  settings.sync_folder = "/home/u/A now";  // the view moved on since the entry was written
  settings.hidden_domains = {"x.test"};
  settings.accounts = {account("a", "https://a.test", "/home/u/A"), account("b", "https://b.test", "/home/u/B", {"h.test"})};
  return settings;
}

TEST(FindAccount, SelectsAnEntryByItsExactIdAfterWritingTheViewBack) {
  core::Settings settings = two_accounts();
  core::set_active_account("a");
  ASSERT_TRUE(find_account(settings, "b"));
  EXPECT_EQ(settings.active, "b");
  EXPECT_EQ(settings.server, "https://b.test");
  EXPECT_EQ(settings.sync_folder, "/home/u/B");
  EXPECT_EQ(settings.hidden_domains, std::vector<std::string>{"h.test"});
  // Account a's entry has taken over the view's folder and domain. The write-back has to come
  // before b's values replace the view, or a's latest changes would be lost.
  EXPECT_EQ(settings.accounts[0], account("a", "https://a.test", "/home/u/A now", {"x.test"}));
  EXPECT_EQ(core::active_account(), "b");

  // A different case, an empty id and a trailing space must all miss. The write-back runs before
  // the search, so a's entry changes even then.
  for (const char* missing : {"B", "", "b "}) {
    core::Settings other = two_accounts();
    core::set_active_account("a");
    EXPECT_FALSE(find_account(other, missing)) << missing;
    EXPECT_EQ(other.active, "a");
    EXPECT_EQ(other.accounts[0].sync_folder, "/home/u/A now");
    EXPECT_EQ(core::active_account(), "a");
  }
}

// Members are declared in dependency order: the key store is built from the credentials and clock,
// and the app from the folders and key store.
class SwitchActiveAccount : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests compare failure messages with the Russian source text, so the language is fixed.
    core::set_current_language("ru");
    folders_.roaming = folder_.path();
    folders_.home = folder_.path();
    app_.unregister_sync_root = [this](const std::string& id) { unregistered_.push_back(id); };
    app_.emit_to = [this](const std::string& window, const std::string& event, const nlohmann::json&) {
      events_.push_back(window + " " + event);
    };
    app_.shell_menu_register = [this] { ++verbs_registered_; };
    // Settings and keys have to be in place before sync_start, because an account without a key
    // gets no engine.
    ASSERT_TRUE(core::save_settings(folders_, two_accounts()));
    ASSERT_TRUE(keys_.store_api_key("a", "key-a"));
    ASSERT_TRUE(keys_.store_api_key("b", "key-b"));
    sync_start(app_);
    ASSERT_TRUE(app_.state.sync);
  }
  // Stops the engine while the app, folders and keys it was started with still exist.
  void TearDown() override { sync_stop(app_, Unregister::No); }

  // Takes the mutex that guards the engine pointer; an empty string means that no engine is
  // running.
  std::string engine_account() {
    std::lock_guard lock(app_.state.sync_mutex);
    return app_.state.sync ? app_.state.sync->account_id : "";
  }

  vt::testing::TempFolder folder_{"vt-settings"};
  platform::FakeKnownFolders folders_;
  platform::FakeCredentials credentials_;
  FakeClock clock_;
  core::KeyStore keys_{credentials_, clock_};
  std::vector<std::string> unregistered_, events_;
  int verbs_registered_ = 0;
  core::App app_{folders_, keys_};
};

TEST_F(SwitchActiveAccount, MovesEverythingToTheChosenAccount) {
  ASSERT_TRUE(switch_active_account(app_, "b"));
  EXPECT_EQ(engine_account(), "b");
  EXPECT_EQ(*current_session(), (Session{"https://b.test", "key-b"}));
  EXPECT_EQ(core::load_settings(folders_)->active, "b");
  EXPECT_EQ(upload::hidden_domains(), std::vector<std::string>{"h.test"});
  EXPECT_EQ(verbs_registered_, 1);
  EXPECT_EQ(events_, std::vector<std::string>{"main account-changed"});
  // The switch stops the engine with Unregister::No, so the sync root callback must not have been
  // called.
  EXPECT_TRUE(unregistered_.empty());

  // The active account again: stopped, started and announced once more.
  ASSERT_TRUE(switch_active_account(app_, "b"));
  EXPECT_EQ(engine_account(), "b");
  EXPECT_EQ(events_.size(), 2u);
}

TEST_F(SwitchActiveAccount, AnAccountWithoutAKeyHasNoEngine) {
  ASSERT_TRUE(keys_.forget_api_key("b"));
  core::Settings settings = two_accounts();
  settings.strip_meta = false;
  ASSERT_TRUE(core::save_settings(folders_, settings));
  // Set opposite to the saved value, so the later check passes only if the switch applies the
  // setting.
  upload::STRIP_META_ON = true;
  ASSERT_TRUE(switch_active_account(app_, "b"));
  EXPECT_EQ(engine_account(), "");
  EXPECT_FALSE(current_session());  // not account a's key
  EXPECT_EQ(upload::hidden_domains(), std::vector<std::string>{"h.test"});
  EXPECT_FALSE(upload::STRIP_META_ON.load());  // the flag the uploads read
  // Put back to true because the flag outlives this test.
  upload::STRIP_META_ON = true;
  // The switch is announced even though no engine started.
  EXPECT_EQ(events_.size(), 1u);
}

TEST_F(SwitchActiveAccount, FailuresLeaveTheEngineStoppedAndTheFileActiveAccountPublished) {
  auto unknown = switch_active_account(app_, "zz");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "Аккаунт не найден");
  EXPECT_EQ(engine_account(), "");
  EXPECT_EQ(core::active_account(), "a");

  // A save that fails after the account was found must not leave "b" published.
  auto file = *core::settings_path(folders_);
  // Owner read keeps the file loadable, so account b is found and published before the save fails,
  // and the switch has to publish "a" again.
  std::filesystem::permissions(file, std::filesystem::perms::owner_read);
  auto unsaved = switch_active_account(app_, "b");
  ASSERT_FALSE(unsaved);
  EXPECT_EQ(unsaved.error().kind, FailureKind::Io);
  EXPECT_EQ(core::active_account(), "a");
  EXPECT_EQ(core::load_settings(folders_)->active, "a");
  // Session, hidden domains and the event are handled only after a successful save, so all three
  // are as they were.
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(upload::hidden_domains(), std::vector<std::string>{"x.test"});  // still account a's
  EXPECT_EQ(*current_session(), (Session{"https://a.test", "key-a"}));
}

TEST_F(SwitchActiveAccount, TheTraysSwitchLogsItsFailure) {
  // Counts only errors with this exact text, so other log entries do not affect the result.
  auto refusals = [] {
    int count = 0;
    for (const auto& entry : core::log_entries())
      if (entry.level == "error" && entry.text == "Аккаунт не найден") ++count;
    return count;
  };
  core::clear_log();
  switch_account_thread(app_, "zz");
  EXPECT_EQ(refusals(), 1);
  // This switch starts from the stopped engine that the failure left behind, and success adds no
  // refusal.
  switch_account_thread(app_, "b");
  EXPECT_EQ(refusals(), 1);
  EXPECT_EQ(engine_account(), "b");
}

}  // namespace
}  // namespace vt::sync
