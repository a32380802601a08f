// Registers the file manager's verbs for the current account's sync folder, in the interface
// language in force: the registry layer's keys and the file managers' own menus. Called at
// start-up and after a language change, a folder move and an account switch.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/core/app/app.h"
#include "desktop/shell/verbs/file_manager_menus.h"
#include "platform/registry.h"

namespace vt::shell {

// Settings that cannot be read skip the registration without a word; a failure is one "warn"
// line of the activity log. Overlapping calls take turns.
void shell_menu_register(core::App& app);
void shell_menu_register(core::App& app, platform::Registry& registry, const MenuPlaces& places, const std::string& exe);

// The registrations the client runs off the main thread, owned so that the process's end waits
// for them: one still writing when the process exits would write through the registry and the
// settings after their destruction.
class MenuRegistrations {
 public:
  MenuRegistrations() = default;
  MenuRegistrations(const MenuRegistrations&) = delete;
  MenuRegistrations& operator=(const MenuRegistrations&) = delete;
  ~MenuRegistrations() { wait(); }

  // Runs `work` on a thread of its own.
  void start(std::function<void()> work);
  // Returns once every registration started before the call has ended.
  void wait();

 private:
  std::mutex lock_;
  std::vector<std::thread> threads_;
};

}  // namespace vt::shell
