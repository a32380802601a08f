// The clipboard for tests: plain fields a test seeds and reads, injected failures, a call log.
#pragma once

#include <mutex>

#include "webshell/clipboard.h"

namespace vt::webshell {

// Holds one kind of content at a time: a successful write sets its own field and clears the other
// two, so a text written after a picture makes read_image give nothing. Calls are logged before
// the injected failure is looked at, so a failed write still shows in the log while the old
// content stays.
class FakeClipboard final : public Clipboard {
 public:
  std::optional<std::string> text;
  std::optional<ClipboardImage> image;
  std::vector<std::string> files;
  // Stays in force until the test resets it: no call uses it up.
  std::optional<Failure> fail_write, fail_read;
  std::vector<std::string> calls;

  Status write_text(std::string_view value) override {
    std::lock_guard lock(mutex_);
    calls.push_back("write_text");
    if (fail_write) return *fail_write;
    text = std::string(value);
    image.reset();
    files.clear();
    return ok();
  }
  Status write_image(const ClipboardImage& value) override {
    std::lock_guard lock(mutex_);
    calls.push_back("write_image");
    if (fail_write) return *fail_write;
    image = value;
    text.reset();
    files.clear();
    return ok();
  }
  Result<std::optional<std::string>> read_text() override {
    std::lock_guard lock(mutex_);
    calls.push_back("read_text");
    if (fail_read) return *fail_read;
    return text;
  }
  Result<std::optional<ClipboardImage>> read_image() override {
    std::lock_guard lock(mutex_);
    calls.push_back("read_image");
    if (fail_read) return *fail_read;
    return image;
  }
  Result<std::vector<std::string>> read_files() override {
    std::lock_guard lock(mutex_);
    calls.push_back("read_files");
    if (fail_read) return *fail_read;
    return files;
  }

 private:
  // Guards the methods only; a test touching the public fields directly must do so while no other
  // thread is calling.
  std::mutex mutex_;
};

}  // namespace vt::webshell
