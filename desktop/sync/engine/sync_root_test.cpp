/*
 * Runs connect_account_sync_root against the fixture's cloud layer, which records its calls and
 * can be told to fail a chosen operation. One test follows a successful start through every trace
 * it leaves: the returned root, the process-wide folder, the status, the id slot, the registration
 * and the log. The others stop it at the folder, the registration and the connection, and check
 * what is left behind at each point, above all whether the slot holds an id.
 */
#include "desktop/sync/engine/sync_root.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/fake_clock.h"
#include "desktop/sync/activities/activities.h"
#include "desktop/sync/engine/cloud_callbacks.h"
#include "desktop/sync/engine_parts/engine_testing.h"
#include "desktop/sync/paths/paths.h"
#include "platform/cloud_files/cf_errors.h"

namespace vt::sync {
namespace {

// Holds the status and the id slot across calls, so a test can connect twice or look at what a
// failed start left in them.
class SyncRoot : public testing::EngineTest {
 protected:
  std::optional<ConnectedRoot> connect(const std::filesystem::path& folder, const std::string& account = "default") {
    return connect_account_sync_root(*layer_, folder, account, status_, slot_, clock_);
  }
  // Spells out the expected id independently of the code under test: a fixed prefix, a SID-like
  // part that ends in the user's uid, and the account, joined by "!".
  std::string root_id(const std::string& account) {
    return "Varnotek.CDN!S-1-22-1-" + std::to_string(::getuid()) + "!" + account;
  }

  FakeClock clock_;
  EngineStatus status_;
  SyncRootSlot slot_;
};

// Covers each branch of the name: the account "default" ignores its folder, "/home/u/Work/" loses
// its trailing separator, and "/" has no last name and falls back to the product.
TEST(SyncRootNames, DisplayNameAndIcon) {
  EXPECT_EQ(sync_root_display_name("default", "/home/u/Photos"), "Varnotek CDN");
  EXPECT_EQ(sync_root_display_name("a1b2", "/home/u/Photos"), "Photos");
  EXPECT_EQ(sync_root_display_name("a1b2", "/home/u/Varnotek CDN"), "Varnotek CDN");
  EXPECT_EQ(sync_root_display_name("a1b2", "/home/u/Work/"), "Work");
  EXPECT_EQ(sync_root_display_name("a1b2", "/"), "Varnotek CDN");
  const std::string icon = program_icon_resource();
  EXPECT_EQ(icon, std::filesystem::read_symlink("/proc/self/exe").string() + ",0");
}

TEST_F(SyncRoot, AMissingFolderIsCreatedRegisteredUnderItsCanonicalPathAndConnected) {
  // Given through a link and with a trailing separator, below folders that do not exist yet.
  std::filesystem::create_directories(temp_.path() / "real");
  // The link makes the given path differ from the canonical one, so a step that used the given
  // path by mistake would show in the comparisons below.
  std::filesystem::create_directory_symlink(temp_.path() / "real", temp_.path() / "link");
  const auto given = std::filesystem::path((temp_.path() / "link" / "deep" / "Sync").string() + "/");
  // Only "real" can be resolved at this point. "deep" and "Sync" do not exist yet, so they are
  // appended by hand.
  const auto canonical = (std::filesystem::canonical(temp_.path() / "real") / "deep" / "Sync").string();

  auto root = connect(given, "acc1");
  ASSERT_TRUE(root) << status_.copy().error.value_or("");
  EXPECT_EQ(root->folder, canonical);
  EXPECT_TRUE(std::filesystem::is_directory(canonical));
  EXPECT_EQ(sync_root(), std::filesystem::path(canonical));
  EXPECT_EQ(status_.copy().folder, canonical);
  // Taking the id also empties the slot, so the second start further down has to fill it anew.
  EXPECT_EQ(slot_.take(), root_id("acc1"));

  auto info = layer_->find_sync_root(root_id("acc1"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->path, canonical);
  // The account is not "default", so the shown name is the folder's last name.
  EXPECT_EQ(info->display_name_resource, "Sync");
  EXPECT_EQ(info->icon_resource, program_icon_resource());
  EXPECT_EQ(info->hydration_policy, platform::StorageProviderHydrationPolicy::Full);
  // The two numbers below are written out instead of the constants, so a changed constant would be
  // noticed: 4 is the automatic dehydration flag, and 0x11 is the file and directory creation time
  // flags together.
  EXPECT_EQ(info->hydration_policy_modifier, 4u);
  EXPECT_EQ(info->population_policy, platform::StorageProviderPopulationPolicy::AlwaysFull);
  EXPECT_EQ(info->in_sync_policy, 0x11u);
  EXPECT_EQ(info->hardlink_policy, platform::StorageProviderHardlinkPolicy::None);
  EXPECT_FALSE(info->show_siblings_as_group);
  EXPECT_EQ(info->version, "0.37.0");
  EXPECT_EQ(info->protection_mode, platform::StorageProviderProtectionMode::Unknown);
  EXPECT_TRUE(info->allow_pinning);

  EXPECT_TRUE(cloud_handlers_installed());
  EXPECT_EQ(log_texts("info"), (std::vector<std::string>{"Папка подключена: " + canonical}));
  EXPECT_TRUE(activities().empty());  // the "connect" activity ended
  const auto calls = layer_->calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "connect_sync_root " + canonical), calls.end());

  // A second start registers the same id again and keeps the handlers installed first.
  ASSERT_TRUE(layer_->disconnect_sync_root(root->key));
  // Handlers are installed once per process. The start succeeds although they are already there,
  // and a further installation is refused.
  EXPECT_TRUE(connect(given, "acc1"));
  EXPECT_FALSE(install_cloud_handlers(engine_cloud_handlers()));
}

// The parent is a regular file, so creating the directory must fail whatever rights the test runs
// with. The failure comes before registration, so the slot stays empty.
TEST_F(SyncRoot, AFolderThatCannotBePreparedEndsTheEngineWithoutALogLine) {
  std::ofstream(temp_.path() / "file") << "x";
  const auto folder = temp_.path() / "file" / "Sync";
  EXPECT_FALSE(connect(folder));
  auto status = status_.copy();
  EXPECT_EQ(status.state, "error");
  ASSERT_TRUE(status.error);
  // Compares just the beginning, since the rest is the system's own error text. The result 0 from
  // rfind means that the message starts with it.
  EXPECT_EQ(status.error->rfind("Папка " + folder.string() + ": ", 0), 0u) << *status.error;
  EXPECT_TRUE(core::log_entries().empty());
  EXPECT_FALSE(slot_.take());
}

// An id in the slot would make a later sign-out unregister a root that was never registered. This
// failure is written both to the log and to the status, unlike one of the folder or the
// connection.
TEST_F(SyncRoot, ARefusedRegistrationIsLoggedAndLeavesNoIdToUnregister) {
  layer_->inject_failure(platform::CloudOp::RegisterSyncRoot, platform::hresult_from_win32(platform::ERROR_ACCESS_DENIED));
  EXPECT_FALSE(connect(sync_folder_));
  const std::string message = "Не удалось подключить папку к Проводнику: Отказано в доступе. (0x80070005)";
  EXPECT_EQ(status_.copy().error, message);
  EXPECT_EQ(status_.copy().state, "error");
  EXPECT_EQ(log_texts("error"), (std::vector<std::string>{message}));
  EXPECT_FALSE(slot_.take());
  // The folder is published before registration, so it is known even though the start failed.
  EXPECT_EQ(status_.copy().folder, std::filesystem::canonical(sync_folder_).string());
  EXPECT_TRUE(activities().empty());
}

// Registration has already succeeded when the connection fails, so both the id and the registered
// root must survive. The message goes to the status alone.
TEST_F(SyncRoot, AFailedConnectionKeepsTheRegistrationSoSignOutCanRemoveIt) {
  layer_->inject_failure(platform::CloudOp::ConnectSyncRoot,
                         platform::hresult_from_win32(platform::ERROR_CLOUD_FILE_PROVIDER_NOT_RUNNING));
  EXPECT_FALSE(connect(sync_folder_));
  auto error = status_.copy().error;
  ASSERT_TRUE(error);
  EXPECT_EQ(error->rfind("Не удалось подключиться к папке: ", 0), 0u) << *error;
  EXPECT_TRUE(log_texts("error").empty());
  EXPECT_EQ(slot_.take(), root_id("default"));
  EXPECT_TRUE(layer_->find_sync_root(root_id("default")));
}

}  // namespace
}  // namespace vt::sync
