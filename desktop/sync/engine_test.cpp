/*
 * Tests how sync_start and sync_stop move the engine handle in the app state and the process-wide
 * session together. Each test runs on fake folders, credentials and clock, and records
 * unregistered sync roots instead of removing them. Since the session outlives a fixture, it is
 * cleared both before and after each test.
 */
#include "desktop/sync/engine.h"

#include <gtest/gtest.h>

#include "base/fake_clock.h"
#include "base/testing/temp_folder.h"
#include "desktop/core/settings/settings.h"
#include "desktop/sync/session.h"
#include "platform/credentials_fake.h"
#include "platform/known_folders_fake.h"

namespace vt::sync {
namespace {

class EngineStartStop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    folders_.roaming = folder_.path();
    folders_.home = folder_.path();
    // Stands in for the real unregistering, so a test can check which ids were asked for and how
    // often.
    app_.unregister_sync_root = [this](const std::string& id) { unregistered_.push_back(id); };
    clear_session();
  }
  void TearDown() override {
    // A test may end with its engine running, as StartsOnlyWithAStoredKey does; stopping it here
    // comes before the fixture's members are destroyed.
    sync_stop(app_, Unregister::No);
    clear_session();
  }

  vt::testing::TempFolder folder_{"vt-engine"};
  platform::FakeKnownFolders folders_;
  platform::FakeCredentials credentials_;
  FakeClock clock_;
  // Members are built in declaration order, so credentials_ and clock_ must stand above keys_, and
  // folders_ and keys_ above app_.
  core::KeyStore keys_{credentials_, clock_};
  core::App app_{folders_, keys_};
  std::vector<std::string> unregistered_;
};

TEST_F(EngineStartStop, StartsOnlyWithAStoredKey) {
  sync_start(app_);
  EXPECT_FALSE(app_.state.sync);
  EXPECT_FALSE(current_session());

  ASSERT_TRUE(keys_.store_api_key("default", "key-1"));
  sync_start(app_);
  ASSERT_TRUE(app_.state.sync);
  EXPECT_EQ(app_.state.sync->account_id, "default");
  auto session = current_session();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->key, "key-1");
  EXPECT_EQ(session->base, core::load_settings(folders_)->server);

  // A second start while one runs starts nothing new.
  std::thread::id first = app_.state.sync->thread.get_id();
  sync_start(app_);
  EXPECT_EQ(app_.state.sync->thread.get_id(), first);
}

TEST_F(EngineStartStop, KeyStoreFailureStartsNothing) {
  // A key store that cannot be read is a different case from one without a key, but must equally
  // leave no engine handle.
  credentials_.fail_read = platform::ERROR_NO_SUCH_LOGON_SESSION;
  sync_start(app_);
  EXPECT_FALSE(app_.state.sync);
}

TEST_F(EngineStartStop, StopKeepsOrClearsTheSessionByItsFlag) {
  ASSERT_TRUE(keys_.store_api_key("default", "key-1"));
  sync_start(app_);
  sync_stop(app_, Unregister::No);
  EXPECT_FALSE(app_.state.sync);
  EXPECT_TRUE(current_session());
  EXPECT_TRUE(unregistered_.empty());

  // Starts again without storing the key anew: the plain stop left it in the key store.
  sync_start(app_);
  sync_stop(app_, Unregister::Yes);
  EXPECT_FALSE(current_session());
  // Exactly one entry: the earlier stop with Unregister::No added none.
  EXPECT_EQ(unregistered_, std::vector<std::string>{"default"});

  // Without a running engine even an unregistering stop does nothing.
  set_session(Session{"http://x", "k"});
  sync_stop(app_, Unregister::Yes);
  EXPECT_TRUE(current_session());
  EXPECT_EQ(unregistered_.size(), 1u);
}

}  // namespace
}  // namespace vt::sync
