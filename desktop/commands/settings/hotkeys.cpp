/*
 * Keeps the shortcut service and HOTKEY_TABLE in step and turns a press back into its action.
 * Registration rebuilds both from nothing on each call, adding a table entry once the service has
 * accepted the combination. A press arrives with an identifier, which the handler looks up in the
 * table to choose a callback in PageServices.
 */
#include "desktop/commands/settings/hotkeys.h"

#include <optional>

#include "desktop/commands/page_services/text_rules.h"
#include "desktop/core/log/log.h"

namespace vt::commands {

HotkeyTable HOTKEY_TABLE;

std::vector<HotkeyEntry> hotkey_entries() {
  std::lock_guard lock(HOTKEY_TABLE.mutex);
  return HOTKEY_TABLE.entries;
}

Status register_hotkeys(webshell::GlobalShortcuts* shortcuts, const std::string& shot, const std::string& clip) {
  // With a null service this is skipped, but the table is still cleared and each combination that
  // is not blank fails as not connected.
  if (shortcuts) (void)shortcuts->unregister_all();
  std::lock_guard lock(HOTKEY_TABLE.mutex);
  HOTKEY_TABLE.entries.clear();

  std::optional<Failure> first;
  const std::pair<const std::string*, const char*> pairs[] = {{&shot, "shot"}, {&clip, "clip"}};
  for (const auto& [combination, action] : pairs) {
    if (trim_unicode_space(*combination).empty()) continue;
    auto registered = [&]() -> Result<std::uint32_t> {
      if (!shortcuts) return not_connected(tr("глобальные сочетания клавиш"));
      auto shortcut = webshell::parse_shortcut(*combination);
      if (!shortcut) return shortcut.error();
      // The table holds just what this pass has registered, so a match means that `clip` parses to
      // the same shortcut as `shot`; the service is then not asked.
      for (const auto& entry : HOTKEY_TABLE.entries) {
        if (entry.id == shortcut->id) {
          return fail(tr("это сочетание уже занято другим действием"), FailureKind::Refused);
        }
      }
      if (auto done = shortcuts->register_shortcut(*shortcut); !done) return done.error();
      return shortcut->id;
    }();
    if (registered) {
      HOTKEY_TABLE.entries.push_back({*registered, action});
    } else if (!first) {
      first = fail(tr("Не удалось назначить сочетание {combo}: {error}",
                      {{"combo", *combination}, {"error", registered.error().message}}),
                   registered.error().kind);
    }
  }
  if (first) return *first;
  return ok();
}

webshell::ShortcutHandler global_shortcut_handler(const PageServices& services, const Clock& clock) {
  // Captured by reference: `services` and `clock` must outlive the handler, and a callback
  // assigned later is found at the next press.
  return [&services, &clock](const webshell::Shortcut& shortcut, webshell::ShortcutState state) {
    if (state != webshell::ShortcutState::Pressed) return;
    std::string action;
    {
      // The lock ends with this block, before the callback runs; a callback that reached
      // register_hotkeys under it would lock the same mutex twice.
      std::lock_guard lock(HOTKEY_TABLE.mutex);
      for (const auto& entry : HOTKEY_TABLE.entries) {
        if (entry.id == shortcut.id) action = entry.action;
      }
    }
    const auto& start = action == "clip" ? services.quick.upload_clipboard : services.quick.take_screenshot;
    if (!start) {
      core::log_line(core::LogLevel::Error,
                     not_connected(action == "clip" ? tr("загрузка из буфера обмена") : tr("снимок экрана")).message,
                     clock);
      return;
    }
    start();
  };
}

}  // namespace vt::commands
