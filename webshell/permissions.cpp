/*
 * Decides whether a page may call a shell operation, by walking a list of grants, and whether it
 * may send a program command, by comparing origins. Grant entries may name a group, which is
 * expanded from a static table at check time. Operations in a second static table are refused
 * before the grants are looked at. The checks keep no state between calls; a refusal is a failure
 * of kind Refused with a translated message.
 */
#include "webshell/permissions.h"

#include <algorithm>
#include <utility>

#include "base/translate.h"

namespace vt::webshell {
namespace {

// The views point at string literals, so the copies handed out by operation_group stay valid for
// the whole run.
struct Group {
  std::string_view name;
  std::vector<std::string_view> operations;
};

const std::vector<Group>& groups() {
  // An empty group is still a valid name in a grant: "paths" adds no operation, and
  // operation_group answers the same empty list for it as for an unknown name.
  static const std::vector<Group> kGroups = {
      {"app", {op::kAppName, op::kAppVersion, op::kAppIdentifier, "app:shell_version"}},
      {"events", {op::kEventListen, op::kEventUnlisten, op::kEventEmit, op::kEventEmitTo}},
      {"window-queries",
       {"window:scale_factor", "window:inner_position", "window:outer_position",
        "window:inner_size", "window:outer_size", "window:is_maximized", "window:is_minimized",
        "window:is_focused", "window:is_decorated", "window:is_resizable", "window:is_visible",
        "window:is_always_on_top", "window:title", "window:current_monitor",
        "window:primary_monitor", "window:available_monitors", "window:cursor_position"}},
      {"window-actions",
       {op::kWindowMinimize, op::kWindowToggleMaximize, op::kWindowClose,
        op::kWindowStartDragging, op::kWindowPainted}},
      {"webviews", {"webview:position", "webview:size"}},
      {"paths", {}},
      {"images", {}},
      {"resources", {}},
      {"menus", {}},
      {"tray", {}},
      {"addresses", {}},
  };
  return kGroups;
}

// Members of the page interface that no grant can open: the pages reach these services only
// through program commands.
const std::vector<std::string_view>& native_only() {
  static const std::vector<std::string_view> kNativeOnly = {
      "window:show", "window:hide", "window:set_focus", "window:unminimize",
      "window:maximize", "window:set_size", "window:set_position", "window:set_title",
      "window:destroy", "clipboard:read_text", "clipboard:write_text", "dialog:open",
      "dialog:save", "dialog:message", "notification:notify", "updater:check",
      "autostart:enable", "autostart:disable", "autostart:is_enabled",
      "global_shortcut:register", "global_shortcut:unregister", "opener:open_path",
  };
  return kNativeOnly;
}

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Tries a grant entry first as an operation name, then as a group: "window-actions" does not equal
// "window:close", but its members include it.
bool grants_operation(const Grant& grant, std::string_view operation) {
  for (const std::string& entry : grant.operations) {
    if (entry == operation) return true;
    for (std::string_view member : operation_group(entry)) {
      if (member == operation) return true;
    }
  }
  return false;
}

}  // namespace

std::vector<std::string_view> operation_group(std::string_view group) {
  for (const Group& g : groups()) {
    if (g.name == group) return g.operations;
  }
  return {};
}

std::vector<std::string_view> known_operations() {
  std::vector<std::string_view> all;
  for (const Group& g : groups()) all.insert(all.end(), g.operations.begin(), g.operations.end());
  all.insert(all.end(), native_only().begin(), native_only().end());
  return all;
}

Status check_operation(const std::vector<Grant>& grants, std::string_view label,
                       std::string_view origin, std::string_view app_origin,
                       std::string_view operation) {
  const bool native = std::find(native_only().begin(), native_only().end(), operation) !=
                      native_only().end();
  for (const Grant& grant : grants) {
    // A native-only operation leaves the loop before a grant is read, so naming "window:hide" in a
    // grant does not open it.
    if (native) break;
    // Grants are alternatives: one that fails on label or origin is skipped and the next is tried.
    if (!contains(grant.windows, label)) continue;
    if (grant.local_only && origin != app_origin) continue;
    if (grants_operation(grant, operation)) return ok();
  }
  return fail(tr("Операция {operation} не разрешена окну {label}",
                       {{"operation", std::string(operation)}, {"label", std::string(label)}}),
              FailureKind::Refused);
}

Status check_program_command(std::string_view origin, std::string_view app_origin) {
  // Two empty origins would compare equal, so emptiness is tested first.
  if (!origin.empty() && origin == app_origin) return ok();
  return fail(tr("Команды программы доступны только её собственным страницам"),
              FailureKind::Refused);
}

}  // namespace vt::webshell
