// Test support for the engine: a private temp folder with a sync folder, a cloud-files layer
// over a state folder beside it, that layer filled into the engine's parts, and small helpers
// to make placeholders and to wait (bounded) for what other threads do.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "base/testing/temp_folder.h"
#include "desktop/core/i18n/i18n.h"
#include "desktop/core/log/log.h"
#include "desktop/sync/engine_parts/engine_parts.h"
#include "desktop/sync/tables/file_index.h"
#include "desktop/sync/tables/identity.h"
#include "platform/cloud_files/cloud_files.h"

namespace vt::sync::testing {

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    core::set_current_language("ru");
    core::clear_log();
    file_index_clear();
    identity_cache_clear();
    sync_folder_ = temp_.path() / "Sync";
    make_layer(std::chrono::seconds(30));
  }
  void TearDown() override {
    set_engine_parts({});
    file_index_clear();
    identity_cache_clear();
    layer_.reset();
  }

  void make_layer(std::chrono::milliseconds callback_timeout) {
    layer_.reset();
    layer_ = platform::make_local_cloud_files({temp_.path() / "cloud-state", callback_timeout});
    EngineParts parts = engine_parts();
    parts.cloud_files = layer_.get();
    parts.file_actions = layer_.get();
    set_engine_parts(parts);
  }
  // Changes one step of the parts, keeping the rest.
  void with_parts(const std::function<void(EngineParts&)>& change) {
    EngineParts parts = engine_parts();
    change(parts);
    set_engine_parts(parts);
  }

  void placeholder(const std::filesystem::path& folder, const std::string& name, std::int64_t size,
                   const std::string& identity, bool directory = false) {
    platform::PlaceholderCreateInfo entry;
    entry.relative_file_name = name;
    entry.fs_metadata.file_size = directory ? 0 : size;
    entry.fs_metadata.file_attributes = directory ? platform::FILE_ATTRIBUTE_DIRECTORY : platform::FILE_ATTRIBUTE_NORMAL;
    entry.file_identity = identity;
    entry.flags = platform::CF_PLACEHOLDER_CREATE_FLAG_MARK_IN_SYNC;
    ASSERT_TRUE(layer_->create_placeholders(folder, {&entry, 1}, platform::CF_CREATE_FLAG_NONE));
    ASSERT_EQ(entry.result, platform::S_OK) << name;
  }

  std::vector<std::string> log_texts(const std::string& level) const {
    std::vector<std::string> texts;
    for (const auto& entry : core::log_entries())
      if (entry.level == level) texts.push_back(entry.text);
    return texts;
  }

  // Waits up to ten seconds for another thread to reach a state.
  static bool eventually(const std::function<bool()>& reached) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (reached()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return reached();
  }

  vt::testing::TempFolder temp_{"vt-engine"};
  std::filesystem::path sync_folder_;
  std::unique_ptr<platform::LocalCloudFiles> layer_;
};

}  // namespace vt::sync::testing
