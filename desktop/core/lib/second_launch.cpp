/*
 * Maps the arguments of a later launch to one action, and close or focus-loss events of windows to
 * hide calls. The checks return at the first match, so arguments with both "--upload" and "--qr"
 * only upload. A matched verb whose action is empty still ends the handling, without showing
 * "main".
 */
#include "desktop/core/lib/second_launch.h"

#include "desktop/core/lib/launch_state.h"
#include "desktop/core/lib/setup_hook.h"

namespace vt::core {

void on_second_instance(App& app, const VerbActions& actions, const Arguments& args) {
  if (auto link = parse_link_verb_args(args)) {
    if (actions.spawn_copy_links) actions.spawn_copy_links(std::move(*link));
    return;
  }
  if (auto path = argument_after(args, "--upload")) {
    if (actions.send_from_args) actions.send_from_args(*path);
    return;
  }
  if (auto path = argument_after(args, "--qr")) {
    if (actions.request_qr) actions.request_qr(*path);
    return;
  }
  if (auto open = parse_page_verb_args(args)) {
    // Stored before the window is shown and the event goes out, so whatever answers "open-file"
    // finds the request waiting.
    set_pending_open(std::move(*open));
    show_main_window(app);
    app.emit("main", "open-file");
    return;
  }
  if (!has_argument(args, "--autostart")) show_main_window(app);
}

bool on_window_event(const WindowOps& ops, const Clock& clock, const std::string& label, WindowEventType type) {
  if (type == WindowEventType::CloseRequested) {
    if (label != "main" && label != "traymenu") return false;
    (void)ops.hide(label);
    return true;
  }
  if (type == WindowEventType::FocusLost && label == "traymenu") {
    auto visible = ops.is_visible(label);
    if (visible && *visible) set_tray_hidden_at(clock.steady_now());
    (void)ops.hide(label);
  }
  return false;
}

}  // namespace vt::core
