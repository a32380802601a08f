// A process in which no engine has installed its handlers yet: the callbacks answer by
// themselves. Kept apart because the handlers, once installed, stay for the process's life.
#include <gtest/gtest.h>

#include "desktop/sync/engine/cloud_callbacks.h"
#include "desktop/sync/engine_parts/engine_testing.h"
#include "platform/cloud_files/cf_errors.h"

namespace vt::sync {
namespace {

using BeforeInstall = testing::EngineTest;

TEST_F(BeforeInstall, DeletesAndRenamesGoAheadAndAFetchFailsAtOnce) {
  make_layer(std::chrono::minutes(10));
  std::filesystem::create_directories(sync_folder_);
  platform::SyncRootInfo info;
  info.id = "uninstalled-test";
  info.path = sync_folder_.string();
  ASSERT_TRUE(layer_->register_sync_root(info));
  ASSERT_TRUE(layer_->connect_sync_root(sync_folder_, cloud_callback_table(*layer_),
                                        platform::CF_CONNECT_FLAG_REQUIRE_FULL_FILE_PATH));
  ASSERT_FALSE(cloud_handlers_installed());
  placeholder(sync_folder_, "a.png", 100, identity_blob({"d", "", "a.png"}, 1));
  placeholder(sync_folder_, "b.png", 1, identity_blob({"d", "", "b.png"}, 2));
  placeholder(sync_folder_, "c.png", 1, identity_blob({"d", "", "c.png"}, 3));

  auto fetched = layer_->read_file(sync_folder_ / "a.png", 0, 100);
  ASSERT_FALSE(fetched);
  EXPECT_EQ(platform::hresult_of(fetched.error()), platform::hresult_from_win32(platform::ERROR_CLOUD_FILE_UNSUCCESSFUL));
  EXPECT_TRUE(layer_->move_item(sync_folder_ / "b.png", sync_folder_ / "b2.png"));
  EXPECT_TRUE(layer_->delete_item(sync_folder_ / "c.png", platform::DeleteOrder::ChildrenFirst));
  EXPECT_TRUE(std::filesystem::exists(sync_folder_ / "b2.png"));
  EXPECT_EQ(running_handler_threads(), 0u);
}

}  // namespace
}  // namespace vt::sync
