// Start with the desktop session: the program's per-user Run value (where the program and its
// setup look for it) and, so that a Linux session actually starts the program, an XDG autostart
// entry kept in step with it. Both start the program with "--autostart".
#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "platform/registry.h"

namespace vt::webshell {

// The per-user Run key and the program's value in it.
inline constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual Status enable() = 0;
  virtual Status disable() = 0;
  // On only when both the Run value and the desktop entry say so. When they disagree (the setup
  // removed the value, or the desktop's settings switched the entry off) both are brought to
  // off, so the session never starts a program that the Run value says is off.
  virtual Result<bool> is_enabled() = 0;
};

struct AutostartPlaces {
  std::string executable;         // the program to start
  std::string autostart_folder;   // the XDG autostart folder
};

// $XDG_CONFIG_HOME/autostart (or ~/.config/autostart) and the running executable.
AutostartPlaces default_autostart_places();

std::unique_ptr<Autostart> make_autostart(platform::Registry& registry, AutostartPlaces places);

// The Exec line of a desktop entry that starts `executable` with "--autostart", quoted so that
// any path comes back as one argument.
std::string autostart_exec_line(const std::string& executable);

// One argument of a desktop entry's Exec key, quoted and escaped so that it comes back whole.
std::string quote_exec_argument(const std::string& argument);

}  // namespace vt::webshell
