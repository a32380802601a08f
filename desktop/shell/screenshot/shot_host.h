// What the screenshot needs of the shell and the desktop: the overlay window "shot", the screen
// capture and the clipboard. Start-up connects it once the shell runs; tests fill it with
// recorders. A member left empty fails where it is reached, with a message that says so.
#pragma once

#include <functional>
#include <string>

#include "base/result.h"
#include "platform/screen_capture.h"
#include "webshell/clipboard.h"
#include "webshell/shell.h"

namespace vt::shell {

inline constexpr const char* kShotWindow = "shot";

// The overlay: hidden until its page has the picture, no frame, no shadow, on top, not in the
// taskbar; full screen over the captured monitor once open_shot_window has placed it there.
webshell::WindowRecord shot_window_record();

struct ShotHost {
  // Main thread: destroys the overlay of an earlier capture; true when there was one.
  std::function<bool()> close_overlay;
  // Main thread: builds the overlay and makes it cover `monitor` (physical pixels), hidden.
  std::function<Status(const platform::ScreenRect& monitor)> open_overlay;
  // Main thread: shows the window and gives it the keyboard focus; failures ignored.
  std::function<void(const std::string& label)> show_and_focus;
  // Main thread: destroys the window; failures ignored.
  std::function<void(const std::string& label)> destroy;
  platform::ScreenCapture* capture = nullptr;
  webshell::Clipboard* clipboard = nullptr;
};

void set_shot_host(ShotHost host);
const ShotHost& shot_host();

}  // namespace vt::shell
