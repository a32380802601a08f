// The send window ("send"): where chosen files wait with their options until the user uploads
// them. Files reach its queue from the upload verb, drops on the main window, the clipboard and
// its own file dialog; the window is opened a moment later on the main thread, or, when it is
// open, told to take the new files and brought to the front.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "desktop/core/app/app.h"
#include "webshell/shell.h"

namespace vt::webshell {
class Dialogs;
}

namespace vt::shell {

inline constexpr const char* kSendWindow = "send";

// 620 x 720 logical pixels, at least 500 x 560, centred, without the system frame (the page
// draws its title bar), with a shadow.
webshell::WindowRecord send_window_record();

// What the send window needs of the shell. Start-up connects it; tests record it.
struct SendWindowHost {
  std::function<bool()> exists;           // main thread
  std::function<Status()> create;         // main thread, from send_window_record()
  std::function<void()> raise;            // main thread: show, unminimise, focus; failures ignored
  std::function<Result<bool>()> focused;  // whether it has the keyboard focus; any thread
};
void set_send_window_host(SendWindowHost host);
Result<bool> send_window_focused();

// Queues the paths not queued yet, then schedule_send_window.
void send_queue_add(core::App& app, const std::vector<std::string>& paths);
// After 250 ms on a thread of its own, asks the main thread to run open_send_window.
void schedule_send_window(core::App& app);
// One path of an --upload launch: queued at once; the window opens 400 ms after the first path
// of a burst, so the launches of one selection open it once.
void send_from_args(core::App& app, const std::string& path);
// Main thread: "send-files" to an open window and bring it forward, or create it. A failure to
// create is logged; the queue keeps its paths for the next opening.
void open_send_window(core::App& app);

// The page's request: the queued files (taken), the domains, the default domain and the stored
// choices; defaults where the settings cannot be read.
nlohmann::ordered_json send_take(core::App& app);
// The file dialog on a thread of its own; the chosen files go through send_queue_add. Fails
// only when no dialog service is connected.
Status send_pick(core::App& app, webshell::Dialogs* dialogs);

}  // namespace vt::shell
