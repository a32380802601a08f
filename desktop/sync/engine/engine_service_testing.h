// Test support for an engine run against the development service in-process: the service, the
// account's folders, a key store over fake credentials and the App the engine runs in. The
// engine's steps start quiet (each does nothing, and the free-space worker only waits for its
// stop), so a test fills just the steps it exercises and the rest stay out of its way.
#pragma once

#include <memory>
#include <string>

#include "base/fake_clock.h"
#include "desktop/core/app/app.h"
#include "desktop/core/keystore/keystore.h"
#include "desktop/core/settings/accounts.h"
#include "desktop/core/settings/settings.h"
#include "desktop/sync/engine/engine.h"
#include "desktop/sync/engine_parts/engine_testing.h"
#include "desktop/sync/session/session.h"
#include "desktop/sync/tables/engine_flags.h"
#include "devservice/service.h"
#include "platform/credentials_fake.h"
#include "platform/known_folders_fake.h"

namespace vt::sync::testing {

class ServiceEngineTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    auto started = devservice::DevService::start(devservice::Options{temp_.path() / "service"});
    ASSERT_TRUE(started) << started.error().message;
    service_ = std::move(*started);
    folders_.roaming = temp_.path() / "roaming";
    folders_.home = temp_.path() / "home";
    clear_session();
    PAUSED.store(false);
    SERVER_FAILURES.store(0);
    with_parts(quiet_parts);
  }
  void TearDown() override {
    sync_stop(app_, Unregister::No);
    clear_session();
    service_.reset();
    EngineTest::TearDown();
  }

  static void quiet_parts(EngineParts& parts) {
    parts.apply_changes = [](PullContext&, std::vector<Change>&) { return ok(); };
    parts.finish_pull = [](PullContext&) { return ok(); };
    parts.apply_bandwidth_schedule = [](const core::Settings&) {};
    parts.forget_conflicts = [] {};
    parts.read_quota = [](EngineRun&) {};
    parts.make_local_pass = [] { return LocalPass([](EngineRun&) {}); };
    parts.pin_worker = [](std::filesystem::path, std::shared_ptr<StopSignal> stop) {
      while (stop->wait_for(std::chrono::seconds(1))) {
      }
    };
  }

  // The account "default" on the test's sync folder, active and signed in with a key of the
  // service's demo account.
  void sign_in_default() {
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

  std::unique_ptr<devservice::DevService> service_;
  platform::FakeKnownFolders folders_;
  platform::FakeCredentials credentials_;
  FakeClock key_clock_;
  core::KeyStore keys_{credentials_, key_clock_};
  core::App app_{folders_, keys_};
};

}  // namespace vt::sync::testing
