// Test support of the send window: an application handle whose main thread runs posted work at
// once, a recording stand-in of the window, and waits on what the threads of the send window do.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "base/fake_clock.h"
#include "base/testing/temp_folder.h"
#include "desktop/core/app/app.h"
#include "desktop/core/i18n/i18n.h"
#include "desktop/core/keystore/keystore.h"
#include "desktop/shell/send/send_window.h"
#include "platform/credentials_fake.h"
#include "platform/known_folders_fake.h"
#include "platform/notifications_fake.h"

namespace vt::shell::testing {

// Holds every sleep until the test opens the gate (or lets all through when opened at start).
struct GateSleeper final : Sleeper {
  bool sleep_for(std::chrono::milliseconds duration, const StopSignal*) override {
    std::unique_lock lock(mutex);
    slept.push_back(duration);
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
    return true;
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::chrono::milliseconds> slept;
  bool open = false;
};

// Mixed into a test fixture.
class SendHarness {
 public:
  SendHarness() : folders(temp.path() / "roaming", temp.path() / "home"), keys(credentials, clock), app(folders, keys) {
    core::set_current_language("ru");
    app.sleeper = &gate;
    app.notifications = &notifications;
    app.run_on_main = [this](std::function<void()> work) {
      work();
      std::lock_guard lock(mutex);
      ++posted;
      changed.notify_all();
    };
    app.emit_to = [this](const std::string& window, const std::string& event, const nlohmann::json& payload) {
      std::lock_guard lock(mutex);
      emits.push_back({window, event, payload});
      changed.notify_all();
    };
    app.write_clipboard = [this](const std::string& text) -> Status {
      std::lock_guard lock(mutex);
      if (clipboard_fails) return fail("clipboard busy");
      clipboard.push_back(text);
      return ok();
    };
    SendWindowHost host;
    host.exists = [this] {
      std::lock_guard lock(mutex);
      return window_open;
    };
    host.create = [this]() -> Status {
      std::lock_guard lock(mutex);
      ++created;
      if (create_fails) return fail("no display");
      window_open = true;
      return ok();
    };
    host.raise = [this] {
      std::lock_guard lock(mutex);
      ++raised;
    };
    host.focused = [this]() -> Result<bool> {
      std::lock_guard lock(mutex);
      ++focus_asked;
      changed.notify_all();
      if (!window_open) return fail("no send window");
      return window_focused;
    };
    set_send_window_host(std::move(host));
  }
  // Sleeps still held end first: the application's runtime finishes its tasks as it goes.
  virtual ~SendHarness() {
    gate.release();
    set_send_window_host({});
  }

  struct Emit {
    std::string window, event;
    nlohmann::json payload;
  };

  // Waits until `done` holds. The bound only keeps a run that never ends from hanging the test:
  // a 16 MiB upload under the sanitizers on a loaded machine takes minutes, and is no fault.
  static constexpr auto kHangGuard = std::chrono::minutes(5);
  template <class Done>
  void wait_until(Done done) {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, kHangGuard, [&] { return done(); })) << "never happened";
  }

  std::vector<Emit> emitted(const std::string& event) {
    std::lock_guard lock(mutex);
    std::vector<Emit> out;
    for (const auto& emit : emits)
      if (emit.event == event) out.push_back(emit);
    return out;
  }

  vt::testing::TempFolder temp{"vt-send"};
  FakeClock clock;
  platform::FakeKnownFolders folders;
  platform::FakeCredentials credentials;
  platform::FakeNotifications notifications;
  core::KeyStore keys;
  GateSleeper gate;

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Emit> emits;
  std::vector<std::string> clipboard;
  bool clipboard_fails = false;
  bool window_open = false;
  bool window_focused = false;
  bool create_fails = false;
  int created = 0;
  int raised = 0;
  int posted = 0;
  int focus_asked = 0;
  // Last, so that its runtime's tasks, which reach the members above, end before those go.
  core::App app;
};

class SendTest : public ::testing::Test, public SendHarness {};

}  // namespace vt::shell::testing
