// Test support for the mirror of local changes: a connected sync folder over the cloud-files
// layer whose delete and rename reports reach the real handlers, the development service
// in-process as the signed-in account's service, and a fake clock and sleeper for the guard's
// quiet time, the cleanup delay and the re-marks. Files are made "known" the way the change feed
// leaves them: a file on the service, its placeholder with the identity blob, its index entry.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "base/fake_clock.h"
#include "desktop/core/i18n/i18n.h"
#include "desktop/core/log/log.h"
#include "desktop/sync/engine/cloud_callbacks.h"
#include "desktop/sync/engine_parts/engine_parts.h"
#include "desktop/sync/mirror/delete_guard.h"
#include "desktop/sync/mirror/editor_backup.h"
#include "desktop/sync/mirror/local_threads.h"
#include "desktop/sync/mirror/mirror_parts.h"
#include "desktop/sync/paths/paths.h"
#include "desktop/sync/session/session.h"
#include "desktop/sync/tables/engine_flags.h"
#include "desktop/sync/tables/file_index.h"
#include "desktop/sync/tables/identity.h"
#include "desktop/sync/tables/local_helpers.h"
#include "platform/cloud_files/cloud_files.h"
#include "tests/devservice/file_api_fixture.h"

namespace vt::sync::testing {

namespace fs = std::filesystem;
using devservice::testing::json;

class LocalChangesTest : public devservice::testing::FileApiTest {
 protected:
  void SetUp() override {
    FileApiTest::SetUp();
    core::set_current_language("ru");
    core::clear_log();
    file_index_clear();
    identity_cache_clear();
    (void)held_deletes_take();
    forget_renamed_away();
    sync_folder_ = folder_.path() / "Sync";
    fs::create_directories(sync_folder_);
    layer_ = platform::make_local_cloud_files({folder_.path() / "cloud-state", ack_timeout_});
    (void)install_cloud_handlers(engine_cloud_handlers());
    platform::SyncRootInfo info;
    info.id = "local-changes-test";
    info.path = sync_folder_.string();
    ASSERT_TRUE(layer_->register_sync_root(info));
    ASSERT_TRUE(layer_->connect_sync_root(sync_folder_, cloud_callback_table(*layer_),
                                          platform::CF_CONNECT_FLAG_REQUIRE_FULL_FILE_PATH));
    EngineParts parts;
    parts.cloud_files = layer_.get();
    parts.file_actions = layer_.get();
    fill_mirror_parts(parts);
    set_engine_parts(parts);
    set_sync_root(sync_folder_);
    set_session({api(), key()});
    sleeper_.on_sleep = [this](std::chrono::milliseconds) {
      std::unique_lock lock(gate_mutex_);
      ++waiting_;
      gate_changed_.notify_all();
      gate_changed_.wait(lock, [this] { return gate_open_ || permits_ > 0; });
      if (!gate_open_) --permits_;
      --waiting_;
      gate_changed_.notify_all();
    };
    set_local_time(&time_, &sleeper_);
    DELETE_GUARD_LIMIT.store(20);
    WAKE.store(false);
    CURSOR_RESET.store(false);
  }
  void TearDown() override {
    settle();
    set_local_time(nullptr, nullptr);
    set_engine_parts({});
    clear_session();
    set_sync_root(std::nullopt);
    (void)held_deletes_take();
    file_index_clear();
    identity_cache_clear();
    layer_.reset();
    FileApiTest::TearDown();
  }

  // Time stands still for the short threads (the guard's quiet time, the cleanup delay, the
  // re-marks) until the test settles: then it runs on until every one of them is done, so
  // whatever the test did before counts as done "at once".
  void settle() {
    ASSERT_TRUE(eventually([] { return running_handler_threads() == 0; }));
    set_gate(true);
    const bool ended = wait_local_threads(std::chrono::seconds(20));
    set_gate(false);
    ASSERT_TRUE(ended);
  }
  // Lets the one short thread that runs (the guard) finish `sleeps` sleeps and waits until it is
  // in its next one.
  void let_time_pass(int sleeps) {
    std::unique_lock lock(gate_mutex_);
    permits_ += sleeps;
    gate_changed_.notify_all();
    ASSERT_TRUE(gate_changed_.wait_for(lock, std::chrono::seconds(20), [this] { return permits_ == 0 && waiting_ > 0; }));
  }
  void set_gate(bool open) {
    {
      std::lock_guard lock(gate_mutex_);
      gate_open_ = open;
    }
    gate_changed_.notify_all();
  }

  static bool eventually(const std::function<bool()>& reached) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (reached()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return reached();
  }

  fs::path at(const std::string& rel) const { return sync_folder_ / rel; }

  // Folder placeholders for every level of `rel` (below the sync folder) not there yet.
  void folders(const std::string& rel) {
    fs::path current = sync_folder_;
    for (const auto& name : fs::path(rel)) {
      if (!fs::exists(current / name)) placeholder(current, name.string(), 0, "", true);
      current /= name;
    }
  }
  void placeholder(const fs::path& folder, const std::string& name, std::int64_t size, const std::string& identity,
                   bool directory = false) {
    platform::PlaceholderCreateInfo entry;
    entry.relative_file_name = name;
    entry.fs_metadata.file_size = directory ? 0 : size;
    entry.fs_metadata.file_attributes = directory ? platform::FILE_ATTRIBUTE_DIRECTORY : platform::FILE_ATTRIBUTE_NORMAL;
    entry.file_identity = identity;
    entry.flags = platform::CF_PLACEHOLDER_CREATE_FLAG_MARK_IN_SYNC;
    ASSERT_TRUE(layer_->create_placeholders(folder, {&entry, 1}, platform::CF_CREATE_FLAG_NONE));
    ASSERT_EQ(entry.result, platform::S_OK) << name;
  }

  // A file of the service, its placeholder at `rel` and its index entry; gives its id.
  std::int64_t known(const std::string& rel, const std::string& domain, const std::string& folder,
                     const std::string& stored, const std::string& content = "content") {
    const json file = put_file(domain, folder, stored, content);
    const std::int64_t id = file.value("id", std::int64_t{0});
    EXPECT_GT(id, 0) << file.dump();
    const fs::path path = at(rel);
    folders(fs::path(rel).parent_path().string());
    const Target target{domain, folder, stored};
    placeholder(path.parent_path(), path.filename().string(), static_cast<std::int64_t>(content.size()),
                identity_blob(target, id));
    file_index_put(id, FileEntry{path, domain, folder, stored, std::nullopt, file.value("etag", ""),
                                 static_cast<std::int64_t>(content.size())});
    return id;
  }

  // The same with its data on the disk, as after an upload: a program can write to it at once.
  std::int64_t known_here(const std::string& rel, const std::string& domain, const std::string& folder,
                          const std::string& stored, const std::string& content) {
    const json file = put_file(domain, folder, stored, content);
    const std::int64_t id = file.value("id", std::int64_t{0});
    EXPECT_GT(id, 0) << file.dump();
    const fs::path path = at(rel);
    folders(fs::path(rel).parent_path().string());
    { std::ofstream(path, std::ios::binary) << content; }
    EXPECT_TRUE(layer_->convert_to_placeholder(path, identity_blob(Target{domain, folder, stored}, id),
                                               platform::CF_CONVERT_FLAG_MARK_IN_SYNC));
    file_index_put(id, FileEntry{path, domain, folder, stored, std::nullopt, file.value("etag", ""),
                                 static_cast<std::int64_t>(content.size())});
    return id;
  }

  // The live file of the demo account at the place.
  std::optional<devservice::FileRecord> live(const std::string& domain, const std::string& folder,
                                             const std::string& stored) {
    return service().files().find_live("demo", devservice::Place{domain, folder, stored});
  }
  std::vector<devservice::LoggedRequest> requests(const std::string& method, const std::string& path_prefix) {
    std::vector<devservice::LoggedRequest> out;
    for (auto& request : service().control().requests())
      if (request.method == method && request.path.starts_with(path_prefix)) out.push_back(request);
    return out;
  }
  std::vector<std::string> log_texts(const std::string& level) const {
    std::vector<std::string> texts;
    for (const auto& entry : core::log_entries())
      if (entry.level == level) texts.push_back(entry.text);
    return texts;
  }
  std::vector<std::string> index_paths() {
    std::vector<std::string> paths;
    for (const auto& [id, entry] : file_index_copy()) paths.push_back(join_path_string(sync_folder_, entry.path));
    return paths;
  }

  std::chrono::milliseconds ack_timeout_{std::chrono::minutes(10)};
  fs::path sync_folder_;
  std::unique_ptr<platform::LocalCloudFiles> layer_;
  FakeClock time_;
  FakeSleeper sleeper_{time_};
  std::mutex gate_mutex_;
  std::condition_variable gate_changed_;
  bool gate_open_ = false;
  int permits_ = 0;
  int waiting_ = 0;
};

}  // namespace vt::sync::testing
