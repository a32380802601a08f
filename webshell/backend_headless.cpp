// Windows without a display: each is a record whose state follows the calls made on it, on a
// single made-up monitor, so start-up and command bodies run in tests as they would on screen.
#include <algorithm>
#include <map>

#include "base/translate.h"
#include "webshell/backend.h"

namespace vt::webshell {
namespace {

// The work area is 40 pixels shorter than the monitor, so centring on it differs from centring on
// the whole screen. A scale of 1.0 makes logical and physical sizes the same, which is why nothing
// here is converted.
const Monitor kMonitor{"headless", {{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1040}}, 1.0};

class HeadlessBackend final : public Backend {
 public:
  explicit HeadlessBackend(ShellCore& core) : core_(core) {}

  Status create_window(const WindowRecord& record) override {
    Entry entry;
    entry.record = record;
    WindowState& s = entry.state;
    s.title = record.title;
    s.decorated = record.decorations;
    s.resizable = record.resizable;
    s.always_on_top = record.always_on_top;
    s.inner_size = record.inner_size;
    s.outer_size = record.inner_size;
    // An 800 by 600 window is placed at x (1920 - 800) / 2 = 560 and y (1040 - 600) / 2 = 220.
    if (record.centred) {
      s.outer_position = {(kMonitor.work_area.size.width - s.outer_size.width) / 2,
                          (kMonitor.work_area.size.height - s.outer_size.height) / 2};
    }
    s.inner_position = s.outer_position;
    // Stored before Show, since act looks the window up by label.
    windows_[record.label] = entry;
    if (record.visible) return act(record.label, WindowAction::Show);
    return ok();
  }

  std::vector<std::string> labels() const override {
    std::vector<std::string> out;
    for (const auto& [label, entry] : windows_) out.push_back(label);
    return out;
  }

  // Changes take effect at once, with no window manager to wait for. Focus events, and Destroyed,
  // reach the core before this returns.
  Status act(const std::string& label, WindowAction action) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) return window_not_found(label);
    WindowState& s = it->second.state;
    switch (action) {
      case WindowAction::Show:
        s.visible = true;
        if (it->second.record.focus) move_focus(label);
        break;
      case WindowAction::Hide:
        s.visible = false;
        // With no label given, the focus leaves this window and passes to no other one.
        if (s.focused) move_focus({});
        break;
      case WindowAction::Focus:
        // Visibility and minimizing are settled before the focus moves, so a handler called from
        // move_focus already reads the final state.
        s.visible = true;
        s.minimized = false;
        move_focus(label);
        break;
      case WindowAction::Minimize:
        s.minimized = true;
        if (s.focused) move_focus({});
        break;
      case WindowAction::Unminimize:
        s.minimized = false;
        break;
      case WindowAction::ToggleMaximize:
        if (s.resizable && it->second.record.maximizable) s.maximized = !s.maximized;
        break;
      case WindowAction::StartDragging:
      // Accepted without effect, as the state has nothing that would record them.
      case WindowAction::Fullscreen:
        break;
      case WindowAction::MarkPainted:
        ++s.paints;
        break;
      case WindowAction::Destroy:
        // A focused window reports Unfocused before Destroyed. By the time Destroyed is sent, the
        // entry is gone and its label is no longer found.
        if (s.focused) move_focus({});
        windows_.erase(it);
        core_.on_window_event({label, WindowEventKind::Destroyed});
        break;
    }
    return ok();
  }

  Status set_title(const std::string& label, const std::string& title) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) return window_not_found(label);
    it->second.state.title = title;
    return ok();
  }

  Status set_outer_position(const std::string& label, Position physical) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) return window_not_found(label);
    it->second.state.outer_position = physical;
    it->second.state.inner_position = physical;
    return ok();
  }

  Status set_inner_size(const std::string& label, Size physical) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) return window_not_found(label);
    Size size = physical;
    // Each side is raised to the minimum on its own: with a minimum of 400 by 300, a request for
    // 200 by 500 gives 400 by 500.
    if (auto min = it->second.record.min_inner_size) {
      size.width = std::max(size.width, min->width);
      size.height = std::max(size.height, min->height);
    }
    it->second.state.inner_size = size;
    // There is no frame around the content, so outer and inner values stay equal here and in
    // set_outer_position.
    it->second.state.outer_size = size;
    return ok();
  }

  Result<WindowState> state(const std::string& label) const override {
    auto it = windows_.find(label);
    if (it == windows_.end()) return window_not_found(label);
    return it->second.state;
  }

  Result<Monitor> current_monitor(const std::string& label) const override {
    if (!windows_.count(label)) return window_not_found(label);
    return kMonitor;
  }

  std::vector<Monitor> monitors() const override { return {kMonitor}; }
  std::optional<Monitor> primary_monitor() const override { return kMonitor; }
  Result<Position> cursor_position() const override { return Position{0, 0}; }

  void deliver_event(const std::string&, const std::string&, const std::string&) override {}

  void snapshot(const std::string& label, std::function<void(Result<std::string>)> done) override {
    (void)label;
    // The callback runs before snapshot returns, with the same failure whether or not the label
    // exists.
    done(fail(tr("Снимок окна недоступен без экрана"), FailureKind::Unavailable));
  }

 private:
  struct Entry {
    WindowRecord record;
    WindowState state;
  };

  // Makes the named window the only focused one and reports just the windows whose focus changed.
  // Events follow label order: moving the focus from b to a sends Focused for a, then Unfocused
  // for b.
  void move_focus(const std::string& to) {
    std::vector<WindowEvent> changes;
    for (auto& [label, entry] : windows_) {
      const bool now = label == to;
      // Focusing a window that already has the focus therefore sends nothing.
      if (entry.state.focused == now) continue;
      entry.state.focused = now;
      changes.push_back({label, now ? WindowEventKind::Focused : WindowEventKind::Unfocused});
    }
    // The program may act on a window from its handler; the map is no longer being walked.
    for (const WindowEvent& change : changes) core_.on_window_event(change);
  }

  ShellCore& core_;
  std::map<std::string, Entry> windows_;
};

}  // namespace

std::unique_ptr<Backend> make_headless_backend(ShellCore& core) {
  return std::make_unique<HeadlessBackend>(core);
}

}  // namespace vt::webshell
