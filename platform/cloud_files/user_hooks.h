// Test hooks that play the user and the file manager on a sync folder: open a placeholder for
// reading, delete, rename or move, ask to always keep a file on this device or to free up its
// space, and hold a file open. They act through `FileActions` and set pin states as the file
// manager does, so the provider sees exactly what it would see from a person.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "platform/cloud_files/cloud_files.h"

namespace vt::platform {

class UserHooks {
 public:
  UserHooks(CloudFiles& cloud_files, FileActions& files) : cloud_files_(cloud_files), files_(files) {}

  // Opens the file and reads all of it, as a program the user starts would.
  Result<std::string> open_and_read(const std::filesystem::path& path);
  Result<std::string> read_range(const std::filesystem::path& path, std::int64_t offset, std::int64_t length);
  Status delete_item(const std::filesystem::path& path, DeleteOrder order = DeleteOrder::ChildrenFirst);
  Status rename(const std::filesystem::path& from, const std::filesystem::path& to);
  // "Always keep on this device" and "Free up space" of the context menu: they mark the item
  // (and everything in a folder) and leave the work to the provider.
  Status always_keep_on_device(const std::filesystem::path& path);
  Status free_up_space(const std::filesystem::path& path);
  // Keeps the file open until release() (or until the hooks go away).
  Status hold_open(const std::filesystem::path& path);
  void release(const std::filesystem::path& path);

 private:
  Status mark(const std::filesystem::path& path, CF_PIN_STATE state);

  CloudFiles& cloud_files_;
  FileActions& files_;
  std::map<std::string, std::unique_ptr<OpenFile>> held_;
};

}  // namespace vt::platform
