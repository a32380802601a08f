// The install job behind the setup page's `install`: it writes the scope's package, runs it
// silently (with administrator rights for every user's installation), reports its stages as
// "progress" events, finds the installed client and requires its version to be this setup's,
// trying three times in all, and at last sets the client's autostart as the user chose.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "platform/known_folders.h"
#include "platform/registry.h"
#include "platform/shell_exec.h"
#include "setup/packages/packages.h"
#include "webshell/autostart.h"

namespace vt::setup {

struct JobServices {
  std::function<void(std::string_view stage, double percent)> emit_progress;
  platform::Registry* registry = nullptr;
  const platform::KnownFolders* folders = nullptr;
  platform::ChildStarter* starter = nullptr;
  Clock* clock = nullptr;
  Sleeper* sleeper = nullptr;
  Packages packages;
  std::filesystem::path temp;  // the system's temporary folder
  pid_t pid = 0;               // names the work folder
  std::function<void(const std::filesystem::path& folder)> stop_running_instances;
  // The client's autostart for the installed program (the Run value and the session's entry).
  std::function<std::unique_ptr<webshell::Autostart>(const std::string& program)> autostart;
};

struct JobInputs {
  std::optional<std::string> dir;
  bool autostart = true;
  bool machine = false;
  bool update = false;
};

// The installed program's path, or a failure whose message is the page's code: "unpack:…",
// "uac", "start:…", "wait:…", "code:N", "missing", "locked:V".
Result<std::string> install_task(const JobServices& services, const JobInputs& inputs);

// The "install" stage's percent t seconds into a run: 12 + 80 × (1 − e^(−t/5)), below 92.
double install_percent(double seconds);

}  // namespace vt::setup
