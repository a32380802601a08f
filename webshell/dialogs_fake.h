// Dialogs for tests: the test plays the user with queued answers, and reads what was asked.
#pragma once

#include <deque>
#include <mutex>

#include "webshell/dialogs.h"

namespace vt::webshell {

class FakeDialogs final : public Dialogs {
 public:
  // One answer per dialog, in order: the chosen paths (none: cancelled), or a failure.
  void answer(std::vector<std::string> paths) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(paths));
  }
  void answer_failure(Failure failure) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(failure));
  }

  std::vector<OpenFilesOptions> opened;
  std::vector<SaveFileOptions> saved;
  std::vector<PickFolderOptions> picked;

  Result<std::vector<std::string>> open_files(const OpenFilesOptions& options) override {
    std::lock_guard lock(mutex_);
    opened.push_back(options);
    return next();
  }
  Result<std::optional<std::string>> save_file(const SaveFileOptions& options) override {
    std::lock_guard lock(mutex_);
    saved.push_back(options);
    return first(next());
  }
  Result<std::optional<std::string>> pick_folder(const PickFolderOptions& options) override {
    std::lock_guard lock(mutex_);
    picked.push_back(options);
    return first(next());
  }

 private:
  using Answer = Result<std::vector<std::string>>;

  // Without a queued answer the user cancels.
  Answer next() {
    if (answers_.empty()) return std::vector<std::string>{};
    Answer answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
  }
  static Result<std::optional<std::string>> first(const Answer& answer) {
    if (!answer) return answer.error();
    if (answer->empty()) return std::optional<std::string>();
    return std::optional<std::string>(answer->front());
  }

  std::mutex mutex_;
  std::deque<Answer> answers_;
};

}  // namespace vt::webshell
