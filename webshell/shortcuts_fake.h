// Global shortcuts for tests: records registrations, refuses combinations "held by another
// program", and plays the user pressing a combination.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/translate.h"
#include "webshell/shortcuts.h"

namespace vt::webshell {

struct FakeShortcuts final : GlobalShortcuts {
  std::vector<Shortcut> registered;
  std::set<uint32_t> held_by_others;  // shortcut ids that another program has taken
  std::vector<std::string> calls;     // "register <accelerator>", "unregister_all"
  // A session that lets no program grab keys (Wayland): every registration fails with this.
  std::optional<Failure> session_refusal;
  ShortcutHandler handler;

  Status register_shortcut(const Shortcut& shortcut) override {
    calls.push_back("register " + shortcut.accelerator);
    if (session_refusal) return *session_refusal;
    for (const auto& taken : registered) {
      if (taken.id == shortcut.id) {
        return fail(tr("это сочетание уже занято другим действием"), FailureKind::Refused);
      }
    }
    if (held_by_others.count(shortcut.id)) {
      return fail(tr("сочетание занято другой программой"), FailureKind::Refused);
    }
    registered.push_back(shortcut);
    return ok();
  }
  Status unregister_all() override {
    calls.push_back("unregister_all");
    registered.clear();
    return ok();
  }
  void set_handler(ShortcutHandler value) override { handler = std::move(value); }

  // The user presses and releases `combination`; only registered combinations reach the handler.
  bool press(std::string_view combination) {
    auto shortcut = parse_shortcut(combination);
    if (!shortcut || !handler) return false;
    for (const auto& taken : registered) {
      if (taken.id == shortcut->id) {
        handler(taken, ShortcutState::Pressed);
        handler(taken, ShortcutState::Released);
        return true;
      }
    }
    return false;
  }
};

}  // namespace vt::webshell
