// Test support for the folder-to-server tests: a registered sync folder on the real cloud-files
// layer, files written as a program would, and the notices the engine shows.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "base/testing/temp_folder.h"
#include "desktop/core/log/notify.h"
#include "desktop/sync/tables/identity.h"
#include "platform/cloud_files/cloud_files.h"

namespace vt::sync::testing {

// Every notice shown in this process, as "title | body".
inline std::mutex NOTICES_LOCK;
inline std::vector<std::string> NOTICES;

inline void record_notices() {
  core::notice_board().install_notifier([](const std::string& title, const std::string& body) {
    std::lock_guard lock(NOTICES_LOCK);
    NOTICES.push_back(title + " | " + body);
  });
}
inline std::vector<std::string> notices() {
  std::lock_guard lock(NOTICES_LOCK);
  return NOTICES;
}
inline void clear_notices() {
  std::lock_guard lock(NOTICES_LOCK);
  NOTICES.clear();
}

class SyncFolder {
 public:
  SyncFolder() {
    root_ = temp_.path() / "Sync";
    std::filesystem::create_directories(root_);
    layer_ = platform::make_local_cloud_files({temp_.path() / "cloud-state", std::chrono::seconds(30)});
    platform::SyncRootInfo info;
    info.id = "Varnotek.CDN!S-1-22-1-0!default";
    info.path = root_.string();
    auto registered = layer_->register_sync_root(info);
    EXPECT_TRUE(registered) << (registered ? "" : registered.error().message);
    if (registered) root_ = registered->path;
  }

  const std::filesystem::path& root() const { return root_; }
  platform::LocalCloudFiles& layer() { return *layer_; }

  // Writes an ordinary file below the root, making its folders.
  std::filesystem::path write(const std::string& relative, const std::string& content) {
    const auto path = root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    return path;
  }
  // Makes the file an in-sync placeholder that stands for `target`.
  void make_in_sync(const std::filesystem::path& path, const Target& target, std::int64_t id) {
    auto converted =
        layer_->convert_to_placeholder(path, identity_blob(target, id), platform::CF_CONVERT_FLAG_MARK_IN_SYNC);
    EXPECT_TRUE(converted) << (converted ? "" : converted.error().message);
  }
  // Changes a file as a program would, through the layer.
  void edit(const std::filesystem::path& path, const std::string& content) {
    auto written = layer_->replace_item(write_aside(content), path);
    EXPECT_TRUE(written) << (written ? "" : written.error().message);
  }

 private:
  std::filesystem::path write_aside(const std::string& content) {
    const auto aside = temp_.path() / ("aside-" + std::to_string(++aside_count_));
    std::ofstream(aside, std::ios::binary) << content;
    return aside;
  }

  vt::testing::TempFolder temp_{"vt-uploads"};
  std::filesystem::path root_;
  std::unique_ptr<platform::LocalCloudFiles> layer_;
  int aside_count_ = 0;
};

}  // namespace vt::sync::testing
