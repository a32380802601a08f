// The application shell: windows showing the page set in a web view, the page-side global
// object `vtShell` (commands, events, window operations), and the native side that answers
// it. Built from one configuration record; run() drives the main loop on the main thread.
// A headless mode offers the same API with windows and events only recorded, so that command
// bodies and start-up run in tests without a display.
//
// Unless said otherwise, methods of Shell and Window are called on the main thread; other
// threads use run_on_main_thread(), emit() and emit_to(), and answer through their Responder.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "webshell/commands.h"
#include "webshell/page_set.h"
#include "webshell/permissions.h"
#include "webshell/rgba_image.h"
#include "webshell/single_instance.h"

namespace vt::webshell {

struct Position {
  int x = 0;
  int y = 0;
  bool operator==(const Position&) const = default;
};

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  Position position;
  Size size;
  bool operator==(const Rect&) const = default;
};

// Geometry in physical pixels.
struct Monitor {
  std::string name;
  Rect area;
  Rect work_area;
  double scale = 1.0;
};

struct WindowRecord {
  std::string label;
  std::string page = "index.html";  // path inside the page set
  std::string title;
  Size inner_size{800, 600};          // logical pixels
  std::optional<Size> min_inner_size;  // logical pixels
  bool centred = true;
  bool decorations = true;
  bool resizable = true;
  bool maximizable = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool shadow = true;
  bool visible = true;
  bool focus = true;                // takes the focus when shown
  bool create_at_start = true;      // false: the program creates it from this record itself
  std::filesystem::path data_dir;   // web data of this window; empty: the shell's data folder
};

// A window's state as the shell sees it; geometry in physical pixels.
struct WindowState {
  std::string title;
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  bool maximized = false;
  bool decorated = true;
  bool resizable = true;
  bool always_on_top = false;
  Position outer_position;
  Position inner_position;
  Size outer_size;
  Size inner_size;
  double scale = 1.0;
  int paints = 0;  // how often its page announced what it is for painted (window:painted)
};

enum class WindowEventKind { CloseRequested, Focused, Unfocused, Destroyed };
enum class WindowEventResult { Default, PreventDefault };  // PreventDefault keeps a window open

struct WindowEvent {
  std::string label;
  WindowEventKind kind;
};

// Bytes served for a request of a custom scheme that the program registers (e.g. "shot").
struct SchemeResource {
  std::string bytes;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // sent after Content-Type, in order
};
using SchemeHandler = std::function<Result<SchemeResource>(const std::string& path)>;

enum class ShellMode { Windowed, Headless };

struct ShellConfig {
  std::string identifier;     // also the name of the single-instance socket folder
  std::string product_name;
  std::string version;
  std::vector<WindowRecord> windows;
  const PageSet* pages = nullptr;
  std::string content_security_policy;  // header value for every HTML page (see csp.h)
  std::vector<Grant> grants;
  std::string page_scheme = "app";      // pages live at <scheme>://localhost/
  std::filesystem::path data_dir;       // web data of windows without their own
  ShellMode mode = ShellMode::Windowed;
  // The icon of every window that has none of its own (what the window manager and the task
  // switcher show); none: the desktop's default.
  std::optional<RgbaImage> default_window_icon;
};

struct ShellHooks {
  CommandHandler commands;                                       // program commands
  std::function<WindowEventResult(const WindowEvent&)> window_events;
  std::function<Status()> setup;  // once, from the running loop, before any page can call
  std::map<std::string, SchemeHandler> schemes;                  // extra custom schemes
};

// Present when the shell keeps only one copy per user.
struct SingleInstanceSetup {
  ForwardedLaunch own_launch;
  std::filesystem::path runtime_dir = default_runtime_dir();
  std::function<void(ForwardedLaunch)> on_second_instance;  // called on the main thread
};

// What headless mode records.
struct RecordedEmit {
  std::string target;  // window label; empty for every window
  std::string event;
  nlohmann::json payload;
};

// One call from a page, as the bridge hands it to the native side.
struct PageCall {
  std::string window;  // label of the calling window
  std::string origin;  // origin of the calling page
  bool operation = false;  // a shell operation (permission-checked) instead of a program command
  std::string name;
  nlohmann::json args = nlohmann::json::object();
  std::optional<std::string> body;  // raw bytes sent instead of an argument object
};

class Shell;

// A window found by its label. Every call fails with a not-found failure once it is gone.
class Window {
 public:
  Window(Shell& shell, std::string label) : shell_(&shell), label_(std::move(label)) {}
  const std::string& label() const { return label_; }

  Status show() const;
  Status hide() const;
  Status focus() const;        // shows, raises and focuses
  Status fullscreen() const;   // covers the whole monitor the window lies on, panels included
  Status minimize() const;
  Status unminimize() const;
  Status toggle_maximize() const;
  Status destroy() const;      // no close request; gone at once
  Status request_close() const;  // as the user's close: the program may prevent it
  Status set_title(const std::string& title) const;
  Status set_outer_position(Position physical) const;
  Status set_inner_size(Size physical) const;
  Result<WindowState> state() const;
  Result<Monitor> current_monitor() const;
  // A PNG of what the window's web view shows.
  void snapshot(std::function<void(Result<std::string>)> done) const;

 private:
  Shell* shell_;
  std::string label_;
};

class Shell {
 public:
  struct Started {
    std::unique_ptr<Shell> shell;  // null when the launch was handed to the running copy
    bool forwarded() const { return shell == nullptr; }
  };

  // Builds the shell. With `single_instance`, a launch while another copy runs hands its
  // arguments over and gives a Started without a shell; the caller then exits with 0.
  static Result<Started> create(ShellConfig config, ShellHooks hooks,
                                std::optional<SingleInstanceSetup> single_instance = {});
  ~Shell();

  // Runs the main loop until quit(); the setup hook runs first. A failing hook ends the loop
  // and is returned.
  Status run();
  void quit();  // any thread

  // Queues `work` for the main loop (any thread).
  void run_on_main_thread(std::function<void()> work);

  // Sends an event to every window's listeners of `event`, or to one window's (any thread).
  // The payload reaches the page as a JSON value.
  void emit(const std::string& event, nlohmann::json payload);
  void emit_to(const std::string& label, const std::string& event, nlohmann::json payload);

  Result<Window> create_window(const WindowRecord& record);
  std::optional<Window> window(const std::string& label);
  std::vector<std::string> window_labels() const;
  const WindowRecord* window_record(const std::string& label) const;  // from the configuration

  std::vector<Monitor> monitors() const;
  std::optional<Monitor> primary_monitor() const;
  Result<Position> cursor_position() const;

  const ShellConfig& config() const;
  std::string app_origin() const;

  // Headless only: the emits so far, and a page's call as the bridge would hand it over.
  std::vector<RecordedEmit> recorded_emits() const;
  void simulate_page_call(PageCall call, std::function<void(Reply)> done);

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  explicit Shell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vt::webshell
