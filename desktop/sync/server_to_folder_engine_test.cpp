// The whole engine with the server-to-folder steps against the development service: a start
// fills the folder from the full listing and settles, later polls follow the service, and
// opening a file downloads it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/fake_clock.h"
#include "desktop/core/settings/accounts.h"
#include "desktop/core/settings/settings.h"
#include "desktop/service/api_client.h"
#include "desktop/sync/apply_changes.h"
#include "desktop/sync/engine.h"
#include "desktop/sync/engine_flags.h"
#include "desktop/sync/engine_testing.h"
#include "desktop/sync/file_index.h"
#include "desktop/sync/local_helpers.h"
#include "desktop/sync/path_sets.h"
#include "desktop/sync/placeholder_ops.h"
#include "desktop/sync/session.h"
#include "devservice/service.h"
#include "platform/credentials_fake.h"
#include "platform/known_folders_fake.h"

namespace vt::sync {
namespace {

// Runs the real engine against an in-process development service, with fake known folders and
// credentials. SetUp prepares the service, the engine parts, the settings and the key, but does
// not start the engine; the test calls sync_start itself, so everything the start reads is already
// in place.
class EngineWithServerToFolder : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    auto started = devservice::DevService::start(devservice::Options{temp_.path() / "service"});
    ASSERT_TRUE(started) << started.error().message;
    service_ = std::move(*started);
    folders_.roaming = temp_.path() / "roaming";
    folders_.home = temp_.path() / "home";
    // The session and the pause flag are process-wide, so values left by an earlier test in the
    // same process would otherwise reach this engine.
    clear_session();
    PAUSED.store(false);
    with_parts([](EngineParts& parts) {
      fill_apply_parts(parts);
      // The local side of the sync is other work; here it only has to stay out of the way.
      parts.read_quota = [](EngineRun&) {};
      parts.make_local_pass = [] { return LocalPass([](EngineRun&) {}); };
      parts.forget_conflicts = [] {};
      parts.apply_bandwidth_schedule = [](const core::Settings&) {};
      // Holds the worker in one-second waits until wait_for returns false, so it does no work of
      // its own yet still ends through its stop signal.
      parts.pin_worker = [](std::filesystem::path, std::shared_ptr<StopSignal> stop) {
        while (stop->wait_for(std::chrono::seconds(1))) {
        }
      };
      // Agrees to every delete. The result of is_self_change is dropped because the call is made
      // to take the engine's own mark for the path, not to choose an answer.
      parts.on_delete = [](CloudNotice notice) {
        (void)is_self_change(notice.path);
        (void)ack_cloud_operation(*engine_parts().cloud_files, notice, true);
      };
      parts.on_rename = parts.on_delete;
    });
    // The id "default" has to match in the account, the active setting, the active-account call
    // and the key store, or the engine would start without this account's address, folder or key.
    core::Settings settings;
    settings.accounts = {core::Account{"default", "", service_->api_base(), sync_folder_.string(), {}}};
    settings.active = "default";
    settings.server = service_->api_base();
    settings.sync_folder = sync_folder_.string();
    settings.paused = false;
    ASSERT_TRUE(core::save_settings(folders_, settings));
    core::set_active_account("default");
    auto key = service_->state().issue_key(service_->state().demo_account().id, "Тест", devservice::KeyKind::Plain);
    ASSERT_TRUE(key);
    ASSERT_TRUE(keys_.store_api_key("default", *key));
  }
  // The engine stops first because it still polls the service, which is destroyed further down.
  // The stop leaves the sync root registered, and the session is emptied only along with an
  // unregistering, so it is cleared here by hand.
  void TearDown() override {
    sync_stop(app_, Unregister::No);
    wait_for_remark_threads();
    clear_session();
    service_.reset();
    EngineTest::TearDown();
  }
  // Reads the handle under sync_mutex and copies the status out. An empty string means that no
  // engine is held.
  std::string state() {
    std::lock_guard lock(app_.state.sync_mutex);
    return app_.state.sync ? app_.state.sync->engine_status->copy().state : "";
  }
  // canonical throws for a path that does not exist, so call this only once the sync folder is
  // there.
  std::filesystem::path folder() { return std::filesystem::canonical(sync_folder_); }

  std::unique_ptr<devservice::DevService> service_;
  platform::FakeKnownFolders folders_;
  platform::FakeCredentials credentials_;
  FakeClock key_clock_;
  core::KeyStore keys_{credentials_, key_clock_};
  core::App app_{folders_, keys_};
};

TEST_F(EngineWithServerToFolder, AStartFillsTheFolderSettlesAndFollowsTheService) {
  sync_start(app_);
  // Both conditions are needed: the index can reach the demo account's 14 files before the engine
  // reports that it has settled.
  ASSERT_TRUE(eventually([&] { return file_index_size() == 14 && state() == "idle"; }))
      << state() << " " << file_index_size();
  const auto readme = folder() / "demo-site/docs/readme.md";
  ASSERT_TRUE(layer_->get_file_attributes(readme));
  EXPECT_TRUE(log_texts("error").empty());

  // Opening a file downloads it.
  auto size = layer_->get_file_attributes(readme)->file_size;
  // The length comes from the placeholder's attributes, so one read covers the whole file and its
  // content has to be fetched from the service.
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
  // Asks for a poll at the next tick, so the test need not wait out the regular polling interval.
  WAKE.store(true);
  ASSERT_TRUE(eventually([&] { return layer_->get_file_attributes(folder() / "demo-blog/drafts/second.md").has_value(); }));
  // The length 9 is the whole content: eight characters of "# Second" and the newline.
  EXPECT_EQ(*layer_->read_file(folder() / "demo-blog/drafts/second.md", 0, 9), "# Second\n");
  EXPECT_TRUE(eventually([&] { return state() == "idle"; })) << state();
}

}  // namespace
}  // namespace vt::sync
