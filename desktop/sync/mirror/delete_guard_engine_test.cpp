// Held deletions across a stop and a start of the real engine against the development service:
// the held list lives in memory only, so nothing of it may reach the service's trash on the way
// down, and the next start's full listing brings the files back to the folder.
#include <gtest/gtest.h>

#include "desktop/core/settings/settings.h"
#include "desktop/sync/engine/engine.h"
#include "desktop/sync/engine/engine_service_testing.h"
#include "desktop/sync/mirror/local_threads.h"
#include "desktop/sync/mirror/mirror_parts.h"
#include "desktop/sync/server_to_folder/apply_changes.h"
#include "desktop/sync/server_to_folder/placeholder_ops.h"
#include "desktop/sync/tables/local_helpers.h"

namespace vt::sync {
namespace {

// The limit is set to 2 here, so three deletions are enough to make the guard hold the batch. The
// held list is shared by the whole process, which is why it is emptied both before and after a
// test.
class HeldDeletionsAcrossARestart : public testing::ServiceEngineTest {
 protected:
  void SetUp() override {
    ServiceEngineTest::SetUp();
    (void)held_deletes_take();
    with_parts([](EngineParts& parts) {
      fill_apply_parts(parts);
      fill_mirror_parts(parts);
    });
    sign_in_default();
    ASSERT_TRUE(core::update_settings(folders_, [](core::Settings& s) -> Status {
      s.delete_guard = 2;
      return ok();
    }));
  }
  void TearDown() override {
    // The engine stops first and its threads are waited for, so that nothing can add to the held
    // list after it is emptied below.
    sync_stop(app_, Unregister::No);
    ASSERT_TRUE(wait_local_threads(std::chrono::seconds(20)));
    wait_for_remark_threads();
    (void)held_deletes_take();
    ServiceEngineTest::TearDown();
  }
  // The mutex keeps the engine object in place while its status is copied; with no engine the
  // state is empty and never counts as idle.
  std::string state() {
    std::lock_guard lock(app_.state.sync_mutex);
    return app_.state.sync ? app_.state.sync->engine_status->copy().state : "";
  }
  // The wait after the restart asks for the same 14 entries as the first one, so the three deleted
  // files must be back in the index too.
  bool settled() { return file_index_size() == 14 && state() == "idle"; }
  std::size_t trash_requests() {
    std::size_t count = 0;
    for (const auto& request : service_->control().requests())
      if (request.method == "POST" && request.path == "/trash") ++count;
    return count;
  }
};

TEST_F(HeldDeletionsAcrossARestart, NothingHeldIsTrashedAndTheFilesComeBack) {
  sync_start(app_);
  ASSERT_TRUE(eventually([&] { return settled(); })) << state() << " " << file_index_size();
  const auto folder = std::filesystem::canonical(sync_folder_);
  const std::filesystem::path removed[] = {folder / "demo-site/docs/readme.md", folder / "demo-site/img/logo.png",
                                           folder / "demo-blog/drafts/first post.md"};
  for (const auto& path : removed) ASSERT_TRUE(layer_->delete_item(path, platform::DeleteOrder::ChildrenFirst)) << path;
  // Three files are more than the limit of 2, so they are held. The stop must come after this
  // point, or the batch could still be in its quiet time.
  ASSERT_TRUE(eventually([] { return held_deletes_summary().files == 3; }));

  sync_stop(app_, Unregister::No);
  sync_start(app_);
  ASSERT_TRUE(eventually([&] {
    for (const auto& path : removed)
      if (!layer_->get_file_attributes(path)) return false;
    return settled();
  })) << state();
  // Requests are counted over the whole test, so one sent while the engine was stopping would show
  // here as well.
  EXPECT_EQ(trash_requests(), 0u);
  for (const auto& [domain, folder_name, name] :
       {std::tuple{"demo-site", "docs", "readme.md"}, {"demo-site", "img", "logo.png"}, {"demo-blog", "drafts", "first post.md"}})
    EXPECT_TRUE(service_->files().find_live(service_->state().demo_account().id, {domain, folder_name, name})) << name;
}

}  // namespace
}  // namespace vt::sync
