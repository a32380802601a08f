/*
 * Exercises registering, finding, unregistering and connecting sync roots through the platform
 * layer, and checks the exact error code of each refusal. The tests work on the fixture's shared
 * layer_, root_ and temp_, and start from a layer in which root_ is not yet registered.
 * Registration comes first in most of them, because lookups, conflicts and connections depend on
 * the stored record. Failures that are hard to provoke are injected per operation.
 */
#include <unistd.h>

#include "platform/cloud_files/sync_root_id.h"
#include "platform/cloud_files/test_provider.h"

namespace vt::platform::testing {
namespace {

using RegistrationTest = CloudFilesTest;

TEST_F(RegistrationTest, RecordIsStoredWithCanonicalPathAndOutlivesTheLayer) {
  std::filesystem::create_symlink(root_, temp_.path() / "link");
  SyncRootInfo info = root_info();
  // The folder is named through a symlink and with a trailing slash, so the stored path can equal
  // root_'s canonical form only if both are resolved.
  info.path = (temp_.path() / "link").string() + "/";
  auto registered = layer_->register_sync_root(info);
  ASSERT_TRUE(registered) << registered.error().message;
  EXPECT_EQ(registered->path, std::filesystem::canonical(root_).string());

  make_layer();  // a new process would see the same registration
  auto found = layer_->find_sync_root(info.id);
  ASSERT_TRUE(found);
  // Path is the one field allowed to differ from what was passed in; whole-record equality catches
  // any other field lost in storage.
  SyncRootInfo expected = info;
  expected.path = std::filesystem::canonical(root_).string();
  EXPECT_EQ(*found, expected);
}

TEST_F(RegistrationTest, RegisteringAgainReplacesAndUnregisterRemoves) {
  ASSERT_TRUE(layer_->register_sync_root(root_info()));
  SyncRootInfo changed = root_info();
  changed.display_name_resource = "Work";
  ASSERT_TRUE(layer_->register_sync_root(changed));
  EXPECT_EQ(layer_->find_sync_root(changed.id)->display_name_resource, "Work");

  ASSERT_TRUE(layer_->unregister_sync_root(changed.id));
  EXPECT_FALSE(layer_->find_sync_root(changed.id));
  EXPECT_EQ(code_of(layer_->unregister_sync_root(changed.id)), hresult_from_win32(ERROR_NOT_FOUND));
}

TEST_F(RegistrationTest, RefusesMissingFoldersAndFoldersOfAnotherRoot) {
  std::filesystem::create_directories(root_ / "inner");
  struct Case {
    std::string id;
    std::filesystem::path path;
    HRESULT expected;
  };
  // With root_ registered under another id, the same folder, a folder inside it and the folder
  // holding it must all be refused. The missing folder fails before any conflict matters, and the
  // empty id fails although its folder exists.
  const Case cases[] = {
      {"other", temp_.path() / "missing", hresult_from_win32(ERROR_FILE_NOT_FOUND)},
      {"other", root_, hresult_from_win32(ERROR_CLOUD_FILE_INVALID_REQUEST)},
      {"other", root_ / "inner", hresult_from_win32(ERROR_CLOUD_FILE_INVALID_REQUEST)},
      {"other", temp_.path(), hresult_from_win32(ERROR_CLOUD_FILE_INVALID_REQUEST)},
      {"", temp_.path() / "elsewhere", E_INVALIDARG},
  };
  ASSERT_TRUE(layer_->register_sync_root(root_info()));
  std::filesystem::create_directories(temp_.path() / "elsewhere");
  for (const auto& c : cases) {
    SyncRootInfo info = root_info(c.id);
    info.path = c.path.string();
    EXPECT_EQ(code_of(layer_->register_sync_root(info)), c.expected) << c.path;
  }
}

TEST_F(RegistrationTest, SidAndSyncRootIdWithTheirFallback) {
  // The expected SID is built from the running uid, so uid 1000 gives S-1-22-1-1000 and the test
  // passes for any user.
  EXPECT_EQ(*layer_->current_user_sid(), "S-1-22-1-" + std::to_string(::getuid()));
  EXPECT_EQ(sync_root_id_for(*layer_, "a1"), "Varnotek.CDN!S-1-22-1-" + std::to_string(::getuid()) + "!a1");
  // From here the SID lookup fails, and the id must still be well formed, using the fallback SID.
  layer_->inject_failure(CloudOp::CurrentUserSid, hresult_from_win32(ERROR_ACCESS_DENIED));
  EXPECT_EQ(sync_root_id_for(*layer_, "a1"), "Varnotek.CDN!S-1-0-0!a1");
}

TEST_F(RegistrationTest, UnregisterSyncRootRemovesTheAccountsRootAndIgnoresFailures) {
  ASSERT_TRUE(layer_->register_sync_root(root_info(sync_root_id_for(*layer_, "a1"))));
  unregister_sync_root(*layer_, "a2");  // not registered: nothing happens, nothing fails
  EXPECT_TRUE(layer_->find_sync_root(sync_root_id_for(*layer_, "a1")));
  unregister_sync_root(*layer_, "a1");
  EXPECT_FALSE(layer_->find_sync_root(sync_root_id_for(*layer_, "a1")));
}

// A connection is accepted only on the registered folder: not before registration, not on a
// subfolder, and not twice at once. Disconnecting with the returned key makes the folder
// connectable again.
TEST_F(RegistrationTest, ConnectNeedsTheRegisteredFolderItself) {
  std::filesystem::create_directories(root_ / "inner");
  EXPECT_EQ(code_of(layer_->connect_sync_root(root_, provider_.table(), CF_CONNECT_FLAG_NONE)),
            hresult_from_win32(ERROR_CLOUD_FILE_NOT_UNDER_SYNC_ROOT));
  ASSERT_TRUE(layer_->register_sync_root(root_info()));
  EXPECT_EQ(code_of(layer_->connect_sync_root(root_ / "inner", provider_.table(), CF_CONNECT_FLAG_NONE)),
            hresult_from_win32(ERROR_CLOUD_FILE_NOT_UNDER_SYNC_ROOT));
  auto key = layer_->connect_sync_root(root_, provider_.table(), CF_CONNECT_FLAG_NONE);
  ASSERT_TRUE(key);
  EXPECT_EQ(code_of(layer_->connect_sync_root(root_, provider_.table(), CF_CONNECT_FLAG_NONE)),
            hresult_from_win32(ERROR_CLOUD_FILE_ALREADY_CONNECTED));
  ASSERT_TRUE(layer_->disconnect_sync_root(*key));
  EXPECT_TRUE(layer_->connect_sync_root(root_, provider_.table(), CF_CONNECT_FLAG_NONE));
}

TEST_F(RegistrationTest, InjectedFailuresAndTheCallLog) {
  layer_->inject_failure(CloudOp::RegisterSyncRoot, hresult_from_win32(ERROR_ACCESS_DENIED));
  auto refused = layer_->register_sync_root(root_info());
  ASSERT_FALSE(refused);
  // The code in the text is 0x80070000 combined with Win32 error 5, access denied.
  EXPECT_EQ(refused.error().message, "Отказано в доступе. (0x80070005)");
  // A refused registration must leave no record behind.
  EXPECT_FALSE(layer_->find_sync_root(root_info().id));
  layer_->clear_failure(CloudOp::RegisterSyncRoot);
  EXPECT_TRUE(layer_->register_sync_root(root_info()));
  const auto calls = layer_->calls();
  // The count is 2 because the refused call is logged as well as the successful one. Entries are
  // compared whole, so the log format is the operation name, a space and the id.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "register_sync_root " + root_info().id), 2);
}

}  // namespace
}  // namespace vt::platform::testing
