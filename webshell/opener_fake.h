// The opener for tests: records what would have been opened and fails where a test says.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "webshell/opener.h"

namespace vt::webshell {

class FakeOpener final : public Opener {
 public:
  // Operation name ("open_url", "open_path", "explore_folder", "reveal_file") → its failure.
  void fail(const std::string& operation, Failure failure) {
    std::lock_guard lock(mutex_);
    failures_[operation] = std::move(failure);
  }
  // One line a call: the operation, a space and its argument.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  Status open_url(std::string_view url) override { return record("open_url", url); }
  Status open_path(std::string_view path) override { return record("open_path", path); }
  Status explore_folder(std::string_view path) override { return record("explore_folder", path); }
  Status reveal_file(std::string_view path) override { return record("reveal_file", path); }

 private:
  Status record(const std::string& operation, std::string_view argument) {
    std::lock_guard lock(mutex_);
    calls_.push_back(operation + " " + std::string(argument));
    if (auto it = failures_.find(operation); it != failures_.end()) return it->second;
    return ok();
  }

  mutable std::mutex mutex_;
  std::map<std::string, Failure> failures_;
  std::vector<std::string> calls_;
};

// A launcher that records argument vectors instead of starting programs.
class RecordingLauncher final : public platform::ProcessLauncher {
 public:
  Status start_detached(const std::vector<std::string>& argv) override {
    std::lock_guard lock(mutex_);
    started_.push_back(argv);
    if (failure_) return *failure_;
    return ok();
  }
  std::vector<std::vector<std::string>> started() const {
    std::lock_guard lock(mutex_);
    return started_;
  }
  void fail_with(Failure failure) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(failure);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::vector<std::string>> started_;
  std::optional<Failure> failure_;
};

}  // namespace vt::webshell
