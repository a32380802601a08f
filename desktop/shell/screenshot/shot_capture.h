// Starting a screenshot: the capture of the monitor under the pointer on a thread of its own,
// its picture kept in LAST_SHOT, and the overlay opened over that monitor on the main thread.
// The overlay's page shows itself once the picture has loaded.
#pragma once

#include "desktop/core/app/app.h"
#include "platform/screen_capture.h"

namespace vt::shell {

// The tray's action: gives its popup 200 ms to close, then spawn_shot_thread. Blocks the
// calling thread for that time.
void shot_start_delayed(core::App& app);
// The hotkey's and the page's: the capture starts at once as a task of its own.
void spawn_shot_thread(core::App& app);
// The capture thread's body; reports its own failures as a notification.
void capture_screen(core::App& app);
// Main thread: builds the overlay over `monitor`; a failure empties LAST_SHOT and says so.
void open_shot_window(core::App& app, const platform::ScreenRect& monitor);

// Tells the user that the screenshot failed and why.
void notify_shot_failed(core::App& app, const std::string& why);

}  // namespace vt::shell
