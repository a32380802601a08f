/*
 * Picks one action for the arguments of a later launch, holds such launches back until start-up is
 * over, and decides what a close request or a lost focus does to a window. The queue passes
 * arguments to the callback it was built with, either straight from arrive or from the loop in
 * setup_done. Page requests and the tray popup's hide time go into the shared launch state.
 */
#include "desktop/core/lib/launch/second_launch.h"

#include "desktop/core/lib/launch/launch_state.h"
#include "desktop/core/lib/launch/setup_hook.h"

namespace vt::core {

void on_second_instance(App& app, const VerbActions& actions, const Arguments& args) {
  if (auto link = parse_link_verb_args(args)) {
    // A verb that parsed ends the search even if its action is unset, so the window is not shown
    // in its place.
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
    // Stored before the event goes out, so a page that reacts to it finds the request.
    set_pending_open(std::move(*open));
    show_main_window(app);
    app.emit("main", "open-file");
    return;
  }
  if (!has_argument(args, "--autostart")) show_main_window(app);
}

void SecondLaunchQueue::arrive(Arguments args) {
  if (!ready_) {
    waiting_.push_back(std::move(args));
    return;
  }
  act_(args);
}

void SecondLaunchQueue::setup_done() {
  if (ready_ || draining_) return;
  // A launch that comes in while one kept earlier acts (an action may run the main loop) joins
  // the end of the line rather than overtaking it.
  draining_ = true;
  while (!waiting_.empty()) {
    // Taken off the queue before acting, because the action may append to it.
    Arguments args = std::move(waiting_.front());
    waiting_.pop_front();
    act_(args);
  }
  draining_ = false;
  ready_ = true;
}

bool on_window_event(const WindowOps& ops, const Clock& clock, const std::string& label, WindowEventType type) {
  if (type == WindowEventType::CloseRequested) {
    if (label != "main" && label != "traymenu") return false;
    (void)ops.hide(label);
    return true;
  }
  if (type == WindowEventType::FocusLost && label == "traymenu") {
    auto visible = ops.is_visible(label);
    // Visibility is asked before hiding; afterwards the popup would no longer count as visible.
    if (visible && *visible) set_tray_hidden_at(clock.steady_now());
    (void)ops.hide(label);
  }
  return false;
}

}  // namespace vt::core
