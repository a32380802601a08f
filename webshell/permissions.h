// Which shell operations a page may call. The shell checks every operation that a page asks for
// against the grants of its configuration, by the calling window's label and the page's origin,
// before anything happens. Program commands are a separate door: they are answered only for
// pages of the app's own origin (the top frame of one of the shell's windows).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vt::webshell {

// Operation names the page interface uses. Groups of them can be granted by name.
namespace op {
inline constexpr std::string_view kAppName = "app:name";
inline constexpr std::string_view kAppVersion = "app:version";
inline constexpr std::string_view kAppIdentifier = "app:identifier";
inline constexpr std::string_view kEventListen = "event:listen";
inline constexpr std::string_view kEventUnlisten = "event:unlisten";
inline constexpr std::string_view kEventEmit = "event:emit";
inline constexpr std::string_view kEventEmitTo = "event:emit_to";
inline constexpr std::string_view kWindowMinimize = "window:minimize";
inline constexpr std::string_view kWindowToggleMaximize = "window:toggle_maximize";
inline constexpr std::string_view kWindowClose = "window:close";
inline constexpr std::string_view kWindowStartDragging = "window:start_dragging";
inline constexpr std::string_view kWindowPainted = "window:painted";
}  // namespace op

struct Grant {
  std::vector<std::string> windows;     // labels, matched exactly
  std::vector<std::string> operations;  // operation names, or group names (see operation_group)
  bool local_only = true;               // pages of the app's own origin only
};

// The operations of a named group: "app", "events", "window-queries", "window-actions",
// "webviews", "paths", "images", "resources", "menus", "tray", "addresses". Empty if unknown.
std::vector<std::string_view> operation_group(std::string_view group);

// Every operation name the page interface knows, granted or not.
std::vector<std::string_view> known_operations();

// ok() when some grant lets window `label` showing a page of `origin` call `operation`.
Status check_operation(const std::vector<Grant>& grants, std::string_view label,
                       std::string_view origin, std::string_view app_origin,
                       std::string_view operation);

// ok() when a program command from a page of `origin` may reach the program's handler.
Status check_program_command(std::string_view origin, std::string_view app_origin);

}  // namespace vt::webshell
