// A known-folders resolver for tests: the folders are plain fields (empty = cannot be
// determined), and every question is written to a call log.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/known_folders.h"

namespace vt::platform {

// Tests set the fields directly, and the getters return them as they stand, with no fallback from
// one folder to another. Each getter logs its own name first, so a test can check which folders
// were asked for and in what order.
struct FakeKnownFolders final : KnownFolders {
  std::optional<std::filesystem::path> roaming;
  std::optional<std::filesystem::path> home;
  std::optional<std::filesystem::path> local;
  std::filesystem::path programs = "/opt";

  FakeKnownFolders() = default;
  FakeKnownFolders(std::optional<std::filesystem::path> roaming_folder,
                   std::optional<std::filesystem::path> home_folder)
      : roaming(std::move(roaming_folder)), home(std::move(home_folder)) {}

  std::optional<std::filesystem::path> roaming_app_data() const override {
    record("roaming_app_data");
    return roaming;
  }
  std::optional<std::filesystem::path> profile() const override {
    record("profile");
    return home;
  }

  std::optional<std::filesystem::path> local_app_data() const override {
    record("local_app_data");
    return local;
  }
  std::filesystem::path program_files() const override {
    record("program_files");
    return programs;
  }

  // Returns a copy made under the lock, so the caller can go through it while other threads still
  // add calls.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  void record(const char* call) const {
    std::lock_guard lock(mutex_);
    calls_.emplace_back(call);
  }

  // Mutable because the interface's getters are const and still have to log. The mutex guards only
  // the log; the folder fields are read without it.
  mutable std::mutex mutex_;
  mutable std::vector<std::string> calls_;
};

}  // namespace vt::platform
