// A development service in-process and an application handle whose settings, key store and
// shell all live in a private temp folder or in fakes, for the tests of the account commands.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/fake_clock.h"
#include "base/testing/temp_folder.h"
#include "desktop/core/app/app.h"
#include "desktop/core/i18n/i18n.h"
#include "desktop/core/log/log.h"
#include "desktop/core/settings/settings.h"
#include "desktop/sync/engine/engine.h"
#include "desktop/sync/engine_parts/engine_parts.h"
#include "devservice/service.h"
#include "platform/cloud_files/cloud_files.h"
#include "platform/cloud_files/sync_root_id.h"
#include "platform/credentials_fake.h"
#include "platform/known_folders_fake.h"

namespace vt::service::testing {

class ServiceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    core::set_current_language("ru");
    core::clear_log();
    folders_.roaming = folder_.path() / "roaming";
    folders_.home = folder_.path() / "home";
    auto started = devservice::DevService::start(devservice::Options{folder_.path() / "service"});
    ASSERT_TRUE(started) << started.error().message;
    service_ = std::move(*started);
    app_.unregister_sync_root = [this](const std::string& id) {
      std::lock_guard lock(mutex_);
      unregistered_.push_back(id);
    };
    app_.emit_to = [this](const std::string& window, const std::string& event, const nlohmann::json&) {
      std::lock_guard lock(mutex_);
      events_.push_back(window + " " + event);
    };
    // The engines these tests start register and connect their sync folders through a layer
    // of this test's own.
    cloud_files_ = platform::make_local_cloud_files({folder_.path() / "cloud-files"});
    sync::EngineParts parts;
    parts.cloud_files = cloud_files_.get();
    parts.file_actions = cloud_files_.get();
    sync::set_engine_parts(parts);
    app_.shell_open = [this](const std::string& address) {
      std::lock_guard lock(mutex_);
      opened_.push_back(address);
      return ok();
    };
  }

  void TearDown() override {
    sync::sync_stop(app_, sync::Unregister::No);
    sync::set_engine_parts({});
    cloud_files_.reset();
    service_.reset();
  }

  // Whether the account's sync root is registered; an engine registers it soon after its start.
  bool sync_root_registered(const std::string& account_id) {
    return cloud_files_->find_sync_root(platform::sync_root_id_for(*cloud_files_, account_id)).has_value();
  }

  std::string api_base() const { return service_->api_base(); }

  std::string issue(devservice::KeyKind kind, const std::string& name = "Рабочий ключ") {
    auto key = service_->state().issue_key(service_->state().demo_account().id, name, kind);
    EXPECT_TRUE(key);
    secrets_.push_back(key.value_or(""));
    return key.value_or("");
  }

  // Writes a settings file with these accounts, `active` first-class among them.
  void seed_accounts(const std::vector<core::Account>& accounts, const std::string& active) {
    core::Settings settings;
    settings.accounts = accounts;
    settings.active = active;
    for (const auto& account : accounts) {
      if (account.id != active) continue;
      settings.server = account.server;
      settings.sync_folder = account.sync_folder;
    }
    ASSERT_TRUE(core::save_settings(folders_, settings));
  }

  core::Account account(const std::string& id, const std::string& server = "") {
    return core::Account{id, "", server.empty() ? api_base() : server, (folder_.path() / ("sync-" + id)).string(), {}};
  }

  core::Settings settings() {
    auto loaded = core::load_settings(folders_);
    EXPECT_TRUE(loaded) << loaded.error().message;
    return loaded ? *loaded : core::Settings{};
  }

  void script(devservice::Rule rule) { service_->control().add_rule(std::move(rule)); }

  // The requests the service received on one path, oldest first.
  std::vector<devservice::LoggedRequest> requests(const std::string& path) const {
    std::vector<devservice::LoggedRequest> found;
    for (auto& request : service_->control().requests())
      if (request.path == path) found.push_back(request);
    return found;
  }

  std::optional<std::string> stored_key(const std::string& account) {
    auto key = keys_.api_key_for(account);
    EXPECT_TRUE(key);
    return key ? *key : std::nullopt;
  }

  bool engine_running() {
    std::lock_guard lock(app_.state.sync_mutex);
    return app_.state.sync.has_value();
  }

  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  std::vector<std::string> unregistered() {
    std::lock_guard lock(mutex_);
    return unregistered_;
  }

  // Runs a command body as the dispatcher does: as a task of the runtime.
  template <class F>
  auto run(F body) {
    return app_.runtime.submit(std::move(body)).get();
  }

  // Waits for a background task of the runtime to reach a state (bounded).
  static bool eventually(const std::function<bool()>& reached) {
    for (int i = 0; i < 2000; ++i) {
      if (reached()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return reached();
  }

  // No secret that a test handed out or received reached the activity log.
  void expect_no_secret_logged(const std::vector<std::string>& more = {}) {
    std::vector<std::string> all = secrets_;
    all.insert(all.end(), more.begin(), more.end());
    for (const auto& entry : core::log_entries()) {
      for (const auto& secret : all) {
        if (secret.empty()) continue;
        EXPECT_EQ(entry.text.find(secret), std::string::npos) << entry.text;
      }
    }
  }

  vt::testing::TempFolder folder_{"vt-settings"};
  // Declared before the application so that its runtime's last tasks can still reach them.
  std::mutex mutex_;
  std::vector<std::string> unregistered_;
  std::vector<std::string> events_;
  std::vector<std::string> opened_;
  std::unique_ptr<devservice::DevService> service_;
  std::unique_ptr<platform::LocalCloudFiles> cloud_files_;
  platform::FakeKnownFolders folders_;
  platform::FakeCredentials credentials_;
  FakeClock clock_;
  core::KeyStore keys_{credentials_, clock_};
  core::App app_{folders_, keys_};
  std::vector<std::string> secrets_;
};

}  // namespace vt::service::testing
