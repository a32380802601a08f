// The two system-wide key combinations of the client: the screenshot ("shot") and the
// clipboard upload ("clip"). register_hotkeys makes the shortcut service listen for exactly
// these and records in HOTKEY_TABLE which combination belongs to which action; the handler
// installed in the service looks a press up there.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.h"
#include "desktop/commands/page_services/page_services.h"
#include "webshell/shortcuts.h"

namespace vt::commands {

struct HotkeyEntry {
  std::uint32_t id = 0;  // the service's identifier of the combination
  std::string action;    // "shot" or "clip"
  bool operator==(const HotkeyEntry&) const = default;
};

// Registered combinations in registration order. The lock is held for a whole registration
// pass and for each lookup of a press, and no other lock is taken under it.
struct HotkeyTable {
  std::mutex mutex;
  std::vector<HotkeyEntry> entries;
};
extern HotkeyTable HOTKEY_TABLE;

// A copy of the table.
std::vector<HotkeyEntry> hotkey_entries();

// Unregisters every combination of the program, then registers `shot` and `clip` (a blank one
// is skipped) in this order. Each is taken exactly as given. A combination that cannot be
// parsed, that is the other action's shortcut, or that the service refuses fails with
// "Не удалось назначить сочетание {combo}: {error}"; the other is still tried, and only the
// first failure is given. Main thread.
Status register_hotkeys(webshell::GlobalShortcuts* shortcuts, const std::string& shot, const std::string& clip);

// The handler of the shortcut service: a press of a "clip" combination starts the clipboard
// upload, any other press the screenshot; releases are ignored. A quick upload that is not
// connected yet is reported in the activity log.
webshell::ShortcutHandler global_shortcut_handler(const PageServices& services, const Clock& clock);

}  // namespace vt::commands
