/*
 * Checks that switching the active account carries the direct-upload setting from the settings
 * file into the process-wide upload routing. The fixture saves a file with two accounts, stores a
 * key for each and builds an App on fakes; the test then switches accounts and reads the flag
 * back. That flag outlives a test, so it is set on both sides of one.
 */
#include "desktop/core/lib/account_settings/account_settings.h"

#include <gtest/gtest.h>

#include "base/fake_clock.h"
#include "base/testing/temp_folder.h"
#include "desktop/core/settings/settings.h"
#include "desktop/service/host/host_routing.h"
#include "desktop/sync/accounts_switch/accounts_switch.h"
#include "desktop/sync/engine/engine.h"
#include "platform/credentials_fake.h"
#include "platform/known_folders_fake.h"

namespace vt::core {
namespace {

class AccountSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    folders_.roaming = folder_.path();
    folders_.home = folder_.path();
    Settings settings;
    settings.active = "a";
    settings.server = "https://a.test";
    settings.accounts = {Account{"a", "", "https://a.test", "/home/u/A", {}},
                         Account{"b", "", "https://b.test", "/home/u/B", {"h.test"}}};
    // The opposite of the flag set at the end of SetUp, so the first switch has a visible effect.
    settings.direct_upload = false;
    ASSERT_TRUE(save_settings(folders_, settings));
    ASSERT_TRUE(keys_.store_api_key("a", "key-a"));
    ASSERT_TRUE(keys_.store_api_key("b", "key-b"));
    routing().set_direct_upload_on(true);  // as at process start
  }
  // Stops sync while app_ and the fakes it was built on still exist, then restores the shared flag
  // for later tests.
  void TearDown() override {
    sync::sync_stop(app_, sync::Unregister::No);
    routing().set_direct_upload_on(true);
  }

  static service::UploadRouting& routing() { return service::upload_routing(); }

  vt::testing::TempFolder folder_{"vt-account-settings"};
  platform::FakeKnownFolders folders_;
  platform::FakeCredentials credentials_;
  FakeClock clock_;
  KeyStore keys_{credentials_, clock_};
  App app_{folders_, keys_};
};

TEST_F(AccountSettings, EverySwitchCopiesTheDirectUploadSettingIntoTheProcess) {
  connect_account_settings(app_);

  ASSERT_TRUE(sync::switch_active_account(app_, "b"));
  EXPECT_FALSE(routing().direct_upload_on());

  // The setting changed in the file (another writer); the next switch brings it in.
  ASSERT_TRUE(update_settings(folders_, [](Settings& s) -> Status {
    s.direct_upload = true;
    return ok();
  }));
  ASSERT_TRUE(sync::switch_active_account(app_, "a"));
  EXPECT_TRUE(routing().direct_upload_on());

  ASSERT_TRUE(update_settings(folders_, [](Settings& s) -> Status {
    s.direct_upload = false;
    return ok();
  }));
  // A failed switch applies nothing.
  EXPECT_FALSE(sync::switch_active_account(app_, "zz"));
  EXPECT_TRUE(routing().direct_upload_on());
}

}  // namespace
}  // namespace vt::core
