/*
 * Tests the account commands against the settings, key store and engine that the fixture provides.
 * The two helpers that pick an id and a folder are driven by case tables; the commands go through
 * run(), and what they left behind is read back from settings, keys, events and account_adding().
 * The account remembered during an addition lives outside the app object, so it is cleared before
 * each test.
 */
#include "desktop/service/accounts_commands/accounts_commands.h"

#include <regex>

#include "base/build_settings.h"
#include "desktop/core/settings/accounts.h"
#include "desktop/core/settings/settings_test_files.h"
#include "desktop/service/async_api/async_api_test_fixture.h"

namespace vt::service {
namespace {

using namespace std::chrono_literals;

TEST(NewAccountId, LowThirtyTwoBitsOfTheNanosecondsMovedPastTakenIds) {
  // A value-initialised time point is the epoch itself, so the offsets added below are exactly the
  // nanoseconds that the id is cut from.
  const WallTime epoch{};
  auto ids = [](std::initializer_list<const char*> list) {
    std::vector<core::Account> accounts;
    for (const char* id : list) accounts.push_back(core::Account{id, "", "", "", {}});
    return accounts;
  };
  struct Case {
    WallTime now;
    std::vector<core::Account> taken;
    std::string id;
  };
  // A time before the epoch gives zeros instead of a wrapped value, and 2^32 + 5 keeps only its
  // low half, 5. With 00000006 listed ahead of 00000005, the candidate 5 moves to 6 and then to 7,
  // which a single pass in list order would miss. Past ffffffff the count wraps to 00000000.
  const Case cases[] = {
      {epoch - 1s, {}, "00000000"},
      {epoch + std::chrono::nanoseconds(0x1234abcd), {}, "1234abcd"},
      {epoch + std::chrono::nanoseconds((1LL << 32) + 5), {}, "00000005"},
      {epoch + 5ns, ids({"00000005"}), "00000006"},
      {epoch + 5ns, ids({"00000006", "00000005"}), "00000007"},
      {epoch + std::chrono::nanoseconds(0xffffffffLL), ids({"ffffffff"}), "00000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(new_account_id(c.now, c.taken), c.id);
}

// Starts each test with no addition pending; one left over from an earlier test would otherwise
// show up in account_adding().
class Accounts : public testing::ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    clear_adding_account();
  }
  std::string folder(std::uint64_t n) { return core::default_sync_folder(folders_, n); }
};

TEST_F(Accounts, TheFirstFreeDefaultFolderIgnoresLetterCaseAndSkipsExistingOnes) {
  std::filesystem::create_directories(*folders_.home);
  auto upper = [](std::string text) {
    // std::toupper is undefined for negative arguments other than EOF, and a plain char from a
    // path with non-ASCII letters can be negative, hence the cast.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  };
  struct Case {
    std::vector<std::string> used;
    std::vector<std::uint64_t> on_disk;
    std::uint64_t chosen;
  };
  // The search starts at 2, so with nothing in use 2 is chosen. In the third case 2 exists on disk
  // and 3 is named in the settings, so both checks have to work together to reach 4.
  const std::vector<Case> cases = {
      {{}, {}, 2},
      {{upper(folder(2)), folder(3)}, {}, 4},
      {{folder(3)}, {2}, 4},
      {{folder(2) + "/"}, {}, 2},  // another text, even for the same folder, is not in use
  };
  for (const auto& c : cases) {
    core::Settings settings;
    for (const auto& used : c.used) settings.accounts.push_back(core::Account{"x", "", "", used, {}});
    for (auto n : c.on_disk) std::filesystem::create_directories(folder(n));
    EXPECT_EQ(first_free_sync_folder(settings, folders_), folder(c.chosen)) << c.chosen;
    // The folders of one case must be gone before the next, or they would count as existing there
    // too.
    for (auto n : c.on_disk) std::filesystem::remove(folder(n));
  }
  // With 2 to 99 present the search runs out. Folder 100 exists as well, which shows that the last
  // resort is returned without a check of the disk.
  for (std::uint64_t n = 2; n <= 100; ++n) std::filesystem::create_directories(folder(n));
  EXPECT_EQ(first_free_sync_folder(core::Settings{}, folders_), folder(100));
}

TEST_F(Accounts, AddingSwitchesToANewKeylessAccountAndCancellingGoesBack) {
  ASSERT_TRUE(keys_.store_api_key("default", "key-default"));
  sync::sync_start(app_);
  EXPECT_EQ(account_adding(), Json(nullptr));

  auto added = run([&] { return account_add(app_); });
  ASSERT_TRUE(added) << added.error().message;
  EXPECT_EQ(*added, Json(nullptr));
  EXPECT_EQ(account_adding(), Json("default"));

  core::Settings s = settings();
  ASSERT_EQ(s.accounts.size(), 2u);
  const core::Account& fresh = s.accounts[1];
  EXPECT_TRUE(std::regex_match(fresh.id, std::regex("[0-9a-f]{8}"))) << fresh.id;
  EXPECT_EQ(fresh.name, "");
  EXPECT_EQ(fresh.server, std::string(build::kApiBase));
  EXPECT_EQ(fresh.sync_folder, folder(2));
  EXPECT_EQ(s.active, fresh.id);
  // The switch went to an account without a key, so there is nothing for an engine to sign in with
  // and it stays stopped.
  EXPECT_FALSE(engine_running());
  EXPECT_EQ(events(), std::vector<std::string>{"main account-changed"});

  auto list = accounts_list(app_);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].dump(),
            Json({{"id", "default"}, {"name", ""}, {"server", std::string(build::kApiBase)}, {"folder", folder(1)},
                  {"active", false}, {"signed_in", true}})
                .dump());
  EXPECT_EQ((*list)[1]["active"], true);
  EXPECT_EQ((*list)[1]["signed_in"], false);

  ASSERT_TRUE(run([&] { return account_cancel_add(app_); }));
  s = settings();
  EXPECT_EQ(s.active, "default");
  ASSERT_EQ(s.accounts.size(), 1u);
  EXPECT_TRUE(engine_running());
  EXPECT_EQ(account_adding(), Json(nullptr));
  EXPECT_EQ(events().size(), 2u);

  // Nothing to give up any more: nothing changes.
  const std::string before = core::testing::read_bytes(*core::settings_path(folders_));
  EXPECT_EQ(*run([&] { return account_cancel_add(app_); }), Json(nullptr));
  EXPECT_EQ(core::testing::read_bytes(*core::settings_path(folders_)), before);
  EXPECT_EQ(events().size(), 2u);
}

TEST_F(Accounts, ASignedInNewAccountStaysWhenTheAdditionIsGivenUp) {
  ASSERT_TRUE(run([&] { return account_add(app_); }));
  const std::string added = core::active_account();
  // With a key stored, the new account counts as signed in. Cancelling then only switches back,
  // and must keep both the entry and the key.
  ASSERT_TRUE(keys_.store_api_key(added, "its-key"));
  ASSERT_TRUE(run([&] { return account_cancel_add(app_); }));
  core::Settings s = settings();
  EXPECT_EQ(s.active, "default");
  ASSERT_EQ(s.accounts.size(), 2u);
  EXPECT_EQ(s.accounts[1].id, added);
  EXPECT_EQ(stored_key(added), "its-key");
}

TEST_F(Accounts, ASecondAdditionGetsTheNextFolderAndAnotherId) {
  // Both additions read the same time from clock_, so the second id can differ only by moving past
  // the first, which is already in the list.
  ASSERT_TRUE(run([&] { return account_add(app_, clock_); }));
  ASSERT_TRUE(run([&] { return account_add(app_, clock_); }));  // the same instant
  core::Settings s = settings();
  ASSERT_EQ(s.accounts.size(), 3u);
  EXPECT_NE(s.accounts[1].id, s.accounts[2].id);
  // Folder 2 was never created on disk; it is skipped because the first added account names it in
  // the settings.
  EXPECT_EQ(s.accounts[2].sync_folder, folder(3));
  // Each addition remembers the account that was active just before it, so here the way back leads
  // to the first added account and not to "default".
  EXPECT_EQ(account_adding(), Json(s.accounts[1].id));
}

TEST_F(Accounts, SwitchingEndsAnAdditionAndRefusesAnUnknownId) {
  ASSERT_TRUE(run([&] { return account_add(app_); }));
  auto unknown = run([&] { return account_switch(app_, "nope"); });
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "Аккаунт не найден");
  // The addition ends even though the switch itself was refused.
  EXPECT_EQ(account_adding(), Json(nullptr));

  ASSERT_TRUE(keys_.store_api_key("default", "key-default"));
  ASSERT_TRUE(run([&] { return account_switch(app_, "default"); }));
  EXPECT_EQ(settings().active, "default");
  EXPECT_TRUE(engine_running());
}

TEST_F(Accounts, TheListWithoutASettingsFileAndWithAFailingKeyStore) {
  // No settings file exists yet, so the list comes from the default settings, which hold one
  // active account.
  auto list = accounts_list(app_);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0]["id"], "default");
  EXPECT_EQ((*list)[0]["active"], true);

  seed_accounts({account("default"), account("b")}, "b");
  ASSERT_TRUE(keys_.store_api_key("default", "k"));
  credentials_.fail_read = platform::ERROR_NO_SUCH_LOGON_SESSION;
  ASSERT_TRUE(keys_.forget_api_key("b"));  // drops the cache, so the next read fails
  list = accounts_list(app_);
  ASSERT_TRUE(list);
  EXPECT_EQ((*list)[0]["signed_in"], true);  // cached
  // A key that cannot be read counts as not signed in; it does not make the whole list fail.
  EXPECT_EQ((*list)[1]["signed_in"], false);
}

}  // namespace
}  // namespace vt::service
