// The shell's windows for tests of the tray popup: windows as records, monitors a test sets,
// injected failures and a call log.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "desktop/shell/tray/tray_popup.h"

namespace vt::shell {

// The shell's windows as records, with a call log.
struct FakeTrayWindows final : TrayWindows {
  // A record starts hidden and unfocused. Nothing in the fake resets `focused`, so it stays set
  // after a later hide().
  struct State {
    bool visible = false, focused = false;
    webshell::Position position;
    webshell::Size size;
  };
  // Keyed by label. The setters index with [], so a call for a label that was never created adds a
  // record and succeeds, after which exists() reports it.
  std::map<std::string, State> windows;
  std::vector<webshell::WindowRecord> created;
  std::vector<webshell::Monitor> screens;
  // A failure set here repeats on each call until the test resets it.
  std::optional<Failure> fail_create, fail_visible;
  // Holds the calls that change a window, in order; the queries leave no entry, and only "create"
  // carries its label.
  std::vector<std::string> calls;

  bool exists(const std::string& label) override { return windows.count(label) != 0; }
  Status create(const webshell::WindowRecord& record) override {
    calls.push_back("create " + record.label);
    // The attempt is already logged here, but neither `created` nor `windows` changes.
    if (fail_create) return *fail_create;
    created.push_back(record);
    windows[record.label] = {};
    return ok();
  }
  Result<bool> visible(const std::string& label) override {
    if (fail_visible) return *fail_visible;
    // find() keeps the query from adding a record, as [] would.
    auto it = windows.find(label);
    if (it == windows.end()) return fail("no window " + label, FailureKind::NotFound);
    return it->second.visible;
  }
  Status hide(const std::string& label) override {
    calls.push_back("hide");
    windows[label].visible = false;
    return ok();
  }
  Status show(const std::string& label) override {
    calls.push_back("show");
    windows[label].visible = true;
    return ok();
  }
  Status focus(const std::string& label) override {
    calls.push_back("focus");
    windows[label].focused = true;
    return ok();
  }
  Status set_position(const std::string& label, webshell::Position p) override {
    calls.push_back("position");
    windows[label].position = p;
    return ok();
  }
  Status set_size(const std::string& label, webshell::Size s) override {
    calls.push_back("size");
    windows[label].size = s;
    return ok();
  }
  std::vector<webshell::Monitor> monitors() override { return screens; }
  Result<webshell::Monitor> current_monitor(const std::string&) override {
    if (screens.empty()) return fail("no monitor", FailureKind::NotFound);
    // The last monitor is the current one, so a test picks it by the order of `screens`.
    return screens.back();
  }
};

}  // namespace vt::shell
