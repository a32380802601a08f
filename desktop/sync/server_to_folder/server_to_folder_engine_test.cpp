// The whole engine with the server-to-folder steps against the development service: a start
// fills the folder from the full listing and settles, later polls follow the service, and
// opening a file downloads it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/fake_clock.h"
#include "desktop/core/settings/accounts.h"
#include "desktop/core/settings/settings.h"
#include "desktop/service/api/api_client.h"
#include "desktop/sync/engine/engine.h"
#include "desktop/sync/engine/engine_service_testing.h"
#include "desktop/sync/paths/path_sets.h"
#include "desktop/sync/server_to_folder/apply_changes.h"
#include "desktop/sync/server_to_folder/placeholder_ops.h"
#include "desktop/sync/session/session.h"
#include "desktop/sync/tables/engine_flags.h"
#include "desktop/sync/tables/file_index.h"
#include "desktop/sync/tables/local_helpers.h"
#include "devservice/service.h"
#include "platform/credentials_fake.h"
#include "platform/known_folders_fake.h"

namespace vt::sync {
namespace {

class EngineWithServerToFolder : public testing::ServiceEngineTest {
 protected:
  void SetUp() override {
    ServiceEngineTest::SetUp();
    with_parts([](EngineParts& parts) {
      // The local side of the sync is other work; its steps stay quiet.
      fill_apply_parts(parts);
      parts.on_delete = [](CloudNotice notice) {
        (void)is_self_change(notice.path);
        (void)ack_cloud_operation(*engine_parts().cloud_files, notice, true);
      };
      parts.on_rename = parts.on_delete;
    });
    sign_in_default();
  }
  void TearDown() override {
    sync_stop(app_, Unregister::No);
    wait_for_remark_threads();
    ServiceEngineTest::TearDown();
  }
  std::string state() {
    std::lock_guard lock(app_.state.sync_mutex);
    return app_.state.sync ? app_.state.sync->engine_status->copy().state : "";
  }
  std::filesystem::path folder() { return std::filesystem::canonical(sync_folder_); }

};

TEST_F(EngineWithServerToFolder, AStartFillsTheFolderSettlesAndFollowsTheService) {
  sync_start(app_);
  ASSERT_TRUE(eventually([&] { return file_index_size() == 14 && state() == "idle"; }))
      << state() << " " << file_index_size();
  const auto readme = folder() / "demo-site/docs/readme.md";
  ASSERT_TRUE(layer_->get_file_attributes(readme));
  EXPECT_TRUE(log_texts("error").empty());

  // Opening a file downloads it.
  auto size = layer_->get_file_attributes(readme)->file_size;
  auto data = layer_->read_file(readme, 0, size);
  ASSERT_TRUE(data) << data.error().message;
  EXPECT_TRUE(data->starts_with("# Demo site"));

  // Another device adds a file: the next poll shows it.
  service::HttpRequest request;
  request.method = "POST";
  request.url = service_->control_base() + "/files";
  service::with_json_body(request, nlohmann::json{{"domain", "demo-blog"}, {"folder", "drafts"},
                                                  {"path", "second.md"}, {"content", "# Second\n"}});
  auto put = service::api_client()->send(request);
  ASSERT_TRUE(service::reply_of(put) && service::reply_of(put)->status == 200);
  WAKE.store(true);
  ASSERT_TRUE(eventually([&] { return layer_->get_file_attributes(folder() / "demo-blog/drafts/second.md").has_value(); }));
  EXPECT_EQ(*layer_->read_file(folder() / "demo-blog/drafts/second.md", 0, 9), "# Second\n");
  EXPECT_TRUE(eventually([&] { return state() == "idle"; })) << state();
}

}  // namespace
}  // namespace vt::sync
