// Test support of the tray: an application over a private settings folder and an in-memory
// key store, on a fake clock, with its emits recorded and its main-thread jobs queued.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/fake_clock.h"
#include "base/testing/temp_folder.h"
#include "desktop/core/app/app.h"
#include "desktop/core/i18n/i18n.h"
#include "desktop/core/log/log.h"
#include "desktop/core/settings/settings.h"
#include "desktop/sync/tables/engine_flags.h"
#include "platform/credentials_fake.h"
#include "platform/known_folders_fake.h"

namespace vt::shell::testing {

// One recorded emit, compared as a whole; the payload is null when the emit carried none.
struct Emitted {
  std::string window, event;
  nlohmann::json payload;
  bool operator==(const Emitted&) const = default;
};

// The application's callbacks capture `this` and fill the members below, so a test reads the
// effects there. Nothing runs on a main thread by itself: queued jobs wait until a test runs them.
class TrayTest : public ::testing::Test {
 protected:
  TrayTest() : keys(credentials, clock), app(folders, keys) {
    folders.roaming = temp.path() / "roaming";
    app.clock = &clock;
    app.emit_to = [this](const std::string& w, const std::string& e, const nlohmann::json& p) {
      emitted.push_back({w, e, p});
    };
    app.run_on_main = [this](std::function<void()> job) { main_jobs.push_back(std::move(job)); };
    app.show_main = [this] { ++shown_main; };
    // The language, log and engine flags are process-wide, so each test starts them afresh.
    core::set_current_language("ru");
    core::clear_log();
    sync::PAUSED = false;
    sync::WAKE = false;
  }

  void run_main_jobs() {
    // The queue is emptied before the jobs run, so a job that queues another does not disturb the
    // loop; the new one waits for the next call.
    auto jobs = std::move(main_jobs);
    main_jobs.clear();
    for (auto& job : jobs) job();
  }

  void save(const std::function<void(core::Settings&)>& edit) {
    // A failed assertion leaves only this helper, and the test itself goes on.
    ASSERT_TRUE(core::update_settings(folders, [&](core::Settings& s) -> Status {
      edit(s);
      return ok();
    }));
  }

  std::vector<std::string> log_texts(const std::string& level) {
    std::vector<std::string> texts;
    for (const auto& entry : core::log_entries()) {
      if (entry.level == level) texts.push_back(entry.text);
    }
    return texts;
  }

  // Declaration order matters: `keys` is built from the credentials and the clock, and `app` from
  // the folders and `keys`.
  vt::testing::TempFolder temp;
  FakeClock clock;
  platform::FakeKnownFolders folders;
  platform::FakeCredentials credentials;
  core::KeyStore keys;
  core::App app;
  std::vector<Emitted> emitted;
  std::vector<std::function<void()>> main_jobs;
  int shown_main = 0;
};

}  // namespace vt::shell::testing
