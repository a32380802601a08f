/*
 * Starts programs as child processes and observes them from outside through X, exit codes and
 * output files. The Desktop constructor sets variables in the test's own environment, which
 * spawn() copies into each child, so a child sees the folders current at its start. Pids wait in
 * started_ until wait_exit(), stop() or the destructor reaps them. Window queries share one X
 * connection and look windows up by title afresh on each call, so no window id is kept between
 * calls. Keyboard input, the clipboard and the tray go through xdotool, xclip and tint2, started
 * by the same spawn().
 */
#include "tests/e2e/desktop_harness.h"

#include "platform/notification_server_testing.h"
#include "tests/e2e/x_screen.h"

#include <algorithm>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

extern char** environ;

namespace vt::e2e {
namespace {

// Starts argv with this process's environment plus `extra`, standard error to `error_file`.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra,
            const std::filesystem::path& error_file, const std::filesystem::path& out_file = "/dev/null") {
  // An entry without "=" makes find() return npos, so the whole entry counts as its name.
  auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> env_strings;
  // An inherited entry whose name is also in `extra` is dropped, leaving the child a single value
  // for it: "A=1" here and "A=2" in `extra` gives just "A=2".
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    bool replaced = false;
    for (const auto& x : extra) replaced = replaced || name_of(x) == name_of(entry);
    if (!replaced) env_strings.push_back(std::move(entry));
  }
  for (const auto& e : extra) env_strings.push_back(e);
  // Pointers are taken once env_strings is complete: a later push_back could move the strings and
  // leave the pointers dangling. The lists must end in a null pointer.
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  // posix_spawnp wants non-const char pointers, hence a copy of argv that lives until the call
  // returns.
  std::vector<std::string> args = argv;
  std::vector<char*> c_args;
  for (auto& a : args) c_args.push_back(a.data());
  c_args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input at /dev/null gives a child end-of-file instead of the test's terminal. The
  // outputs are truncated, so a log name that is used again holds the latest run.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The program is looked up on PATH when its name has no slash. Failure comes back as the result,
  // not through errno, and is turned into -1; on success the caller must reap the pid.
  pid_t pid = -1;
  int result = posix_spawnp(&pid, c_args[0], &actions, nullptr, c_args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return result == 0 ? pid : -1;
}

// A file that is missing or cannot be opened reads as an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// Windows of other programs come and go while the test walks the tree; a request about one
// that is gone just finds nothing.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// The X display of the test, opened once.
Display* display() {
  // A failed open is remembered too, so callers must check for null. The handler is process-wide;
  // Xlib's default one would end the test on the first request about a vanished window.
  static Display* opened = [] {
    XSetErrorHandler(ignore_x_errors);
    return XOpenDisplay(nullptr);
  }();
  return opened;
}

// Prefers the UTF-8 _NET_WM_NAME and falls back to the older WM_NAME, which XFetchName reads. The
// length 1024 counts 32-bit units, so up to 4096 bytes of title are read. A window with neither
// gives an empty string.
std::string window_title(Display* d, Window w) {
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success &&
      data) {
    title.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
    return title;
  }
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    title = name;
    XFree(name);
  }
  return title;
}

std::vector<Window> titled(const std::string& title) {
  Display* d = display();
  std::vector<Window> found;
  if (!d) return found;
  // The round trip lets the server handle everything this connection has sent before the tree is
  // read.
  XSync(d, False);
  testing::walk_windows(d, DefaultRootWindow(d), 0, [&](Window w, int depth) {
    // Depth 2 is accepted as well because a window manager may put a program's window inside a
    // frame of its own.
    if (depth >= 1 && depth <= 2 && window_title(d, w) == title) found.push_back(w);
  });
  return found;
}

// The titled windows, the viewable ones first: the tray popup shares the main window's title.
std::vector<Window> titled_viewable_first(const std::string& title) {
  Display* d = display();
  auto windows = titled(title);
  // The partition is stable, so windows keep their tree order within both groups.
  // viewable_geometries() relies on the viewable ones being in front.
  std::stable_partition(windows.begin(), windows.end(), [d](Window w) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(d, w, &attributes) && attributes.map_state == IsViewable;
  });
  return windows;
}

bool tray_selection_owned() {
  Display* d = display();
  return d && testing::tray_selection_owned(d);
}

}  // namespace

// Defined here so that the header needs no knowledge of the notification server.
struct NotificationService::Impl {
  platform::testing::NotificationServer server;
};

NotificationService::NotificationService() : impl_(std::make_unique<Impl>()) {}

// Must stay in this file: unique_ptr can delete Impl only where its definition is complete.
NotificationService::~NotificationService() = default;

std::vector<Notice> NotificationService::notices() const {
  std::vector<Notice> out;
  for (const auto& notice : impl_->server.received()) out.push_back({notice.summary, notice.body});
  return out;
}

// Wait for this before starting a client, or its first notifications may find no service on the
// bus.
bool NotificationService::ready() const { return impl_->server.owns_name(); }

std::filesystem::path desktop_program() { return VT_DESKTOP_PROGRAM; }

// The temporary folder the test was started with; each Desktop points TMPDIR into its own tree.
const std::filesystem::path& outer_temp_dir() {
  // temp_directory_path() reads TMPDIR, which the Desktop constructor later overwrites. Keeping
  // the first answer stops a second Desktop from being placed inside the tree of the first.
  static const std::filesystem::path folder = std::filesystem::temp_directory_path();
  return folder;
}

Desktop::Desktop() {
  std::string pattern = (outer_temp_dir() / "vt-e2e-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so afterwards `pattern` is the path of the new
  // folder.
  if (::mkdtemp(pattern.data())) root_ = pattern;
  // sync_folder() and cloud_files_dir() build on files_root_, and the latter is used for the
  // environment below, so this has to be set first.
  files_root_ = root_;
  for (const char* sub : {"home", "config", "state", "cache", "data", "runtime", "tmp", "registry", "registry-machine",
                          "cloud-files", "sync", "logs"}) {
    std::filesystem::create_directories(root_ / sub);
  }
  // The XDG rules require the runtime folder to be accessible to its owner alone, mode 0700.
  std::filesystem::permissions(root_ / "runtime", std::filesystem::perms::owner_all);
  std::filesystem::permissions(root_ / "tmp", std::filesystem::perms::owner_all);
  ::setenv("HOME", (root_ / "home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
  ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
  ::setenv("VT_REGISTRY_USER_DIR", registry_dir().c_str(), 1);
  ::setenv("VT_REGISTRY_MACHINE_DIR", (root_ / "registry-machine").c_str(), 1);
  ::setenv("VT_CLOUD_FILES_DIR", cloud_files_dir().c_str(), 1);
  ::setenv("LANGUAGE", "ru", 1);
  ::unsetenv("APPDATA");
}

// Both folders move together because both derive from files_root_. The variable is set again since
// the constructor stored the old path; a client already running keeps that old path.
void Desktop::place_sync_files(const std::filesystem::path& place) {
  files_root_ = place;
  std::filesystem::create_directories(sync_folder());
  std::filesystem::create_directories(cloud_files_dir());
  ::setenv("VT_CLOUD_FILES_DIR", cloud_files_dir().c_str(), 1);
}

Desktop::~Desktop() {
  for (pid_t pid : started_) {
    // Signal 0 just asks whether the pid exists. A child that has exited but was not reaped still
    // counts, and the waitpid below collects it.
    if (::kill(pid, 0) == 0) {
      ::kill(pid, SIGTERM);
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
  }
  if (tray_host_ > 0) {
    ::kill(tray_host_, SIGTERM);
    int status = 0;
    ::waitpid(tray_host_, &status, 0);
    // start_tray_host() takes an owned selection as its sign of success, so the old owner must be
    // gone before another Desktop starts a host.
    wait_until([] { return !tray_selection_owned(); }, std::chrono::seconds(5));
  }
  // The error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

void Desktop::write_settings(const std::string& json) const {
  std::filesystem::create_directories(settings_file().parent_path());
  // The temporary stream closes at the end of the statement, so the text is written out before a
  // client can be started.
  std::ofstream(settings_file(), std::ios::binary) << json;
}

std::string Desktop::read_settings() const { return read_file(settings_file()); }

bool Desktop::start_tray_host() {
  Display* d = display();
  if (!d) return false;
  const auto config = testing::prepare_tray_host(d, root_);
  // The tray host's pid is kept apart from started_, so the destructor ends it after the programs
  // that may have icons in it.
  tray_host_ = spawn({"tint2", "-c", config.string()}, {}, root_ / "logs" / "tint2.err");
  return tray_host_ > 0 && wait_until(tray_selection_owned);
}

Process Desktop::start(const std::vector<std::string>& args, const std::vector<std::string>& extra_env) {
  // The counter is shared by all Desktop objects in the process, so each start gets its own log:
  // desktop-1.err, desktop-2.err and so on.
  static int counter = 0;
  Process process;
  process.stderr_file = root_ / "logs" / ("desktop-" + std::to_string(++counter) + ".err");
  std::vector<std::string> argv{desktop_program().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  process.pid = spawn(argv, extra_env, process.stderr_file);
  // A failed start leaves pid at -1 and must not enter started_, because kill() and waitpid() give
  // -1 a meaning of their own.
  if (process.pid > 0) started_.push_back(process.pid);
  return process;
}

Process Desktop::start_program(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env) {
  static int counter = 0;
  Process process;
  process.stderr_file = root_ / "logs" / ("program-" + std::to_string(++counter) + ".err");
  process.pid = spawn(argv, extra_env, process.stderr_file);
  if (process.pid > 0) started_.push_back(process.pid);
  return process;
}

Process Desktop::start_helper(const std::vector<std::string>& argv) {
  static int counter = 0;
  Process process;
  process.stderr_file = root_ / "logs" / ("helper-" + std::to_string(++counter) + ".err");
  process.pid = spawn(argv, {}, process.stderr_file);
  if (process.pid > 0) started_.push_back(process.pid);
  return process;
}

// Polls without blocking, so the process is left running when the limit passes. A death by signal
// is reported as a shell does: SIGTERM, 15, gives 143.
std::optional<int> Desktop::wait_exit(Process& process, std::chrono::milliseconds limit) {
  std::optional<int> code;
  wait_until(
      [&] {
        int status = 0;
        pid_t done = ::waitpid(process.pid, &status, WNOHANG);
        if (done != process.pid) return false;
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      },
      limit);
  // Once reaped, the pid may be reused by the system, so it leaves started_ before the destructor
  // could signal it.
  if (code) std::erase(started_, process.pid);
  return code;
}

std::string Desktop::stderr_of(const Process& process) const { return read_file(process.stderr_file); }

// Waits without a time limit for the process to end; use wait_exit() when the ending itself is
// under test.
void Desktop::stop(Process& process) {
  ::kill(process.pid, SIGTERM);
  int status = 0;
  ::waitpid(process.pid, &status, 0);
  std::erase(started_, process.pid);
}

int Desktop::count_windows(const std::string& title) const { return static_cast<int>(titled(title).size()); }

bool Desktop::window_viewable(const std::string& title) const {
  Display* d = display();
  for (Window w : titled(title)) {
    XWindowAttributes attributes{};
    // IsViewable also requires all ancestors to be mapped, so a window inside a hidden frame does
    // not count.
    if (XGetWindowAttributes(d, w, &attributes) && attributes.map_state == IsViewable) return true;
  }
  return false;
}

// True means that the request was sent, not that the window closed; the program may hide the
// window or refuse.
bool Desktop::request_close(const std::string& title) const {
  Display* d = display();
  auto windows = titled_viewable_first(title);
  if (windows.empty()) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = windows.front();
  event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window.
  XSendEvent(d, windows.front(), False, NoEventMask, &event);
  XSync(d, False);
  return true;
}

int Desktop::count_pixels(const std::string& title, const std::function<bool(int, int, int)>& wanted) const {
  Display* d = display();
  auto windows = titled(title);
  if (!d || windows.empty()) return -1;
  XWindowAttributes attributes{};
  // Looks at the first titled window in tree order, so a hidden window ahead of a viewable one
  // gives -1.
  if (!XGetWindowAttributes(d, windows.front(), &attributes) || attributes.map_state != IsViewable) return -1;
  XImage* image = XGetImage(d, windows.front(), 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (!image) return -1;
  int count = 0;
  for (int y = 0; y < attributes.height; ++y) {
    for (int x = 0; x < attributes.width; ++x) {
      // The shifts expect 8 bits per channel with red highest: 0x3366cc is passed on as 51, 102,
      // 204.
      unsigned long pixel = XGetPixel(image, x, y);
      count += wanted(static_cast<int>((pixel >> 16) & 0xff), static_cast<int>((pixel >> 8) & 0xff),
                      static_cast<int>(pixel & 0xff))
                   ? 1
                   : 0;
    }
  }
  XDestroyImage(image);
  return count;
}

namespace {

bool run_xdotool(const std::vector<std::string>& args, const std::filesystem::path& logs) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_t pid = spawn(argv, {}, logs / "xdotool.err");
  int status = 0;
  // The pid test comes first because waitpid(-1) would wait for any child. Success needs a normal
  // exit with code 0.
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool Desktop::focus(const std::string& title) const {
  auto windows = titled_viewable_first(title);
  if (windows.empty()) return false;
  // With --sync xdotool returns after the focus has moved, so a following press() or type()
  // reaches this window.
  return run_xdotool({"windowfocus", "--sync", std::to_string(windows.front())}, root_ / "logs");
}

bool Desktop::press(const std::vector<std::string>& keys) const {
  // Keys go to whatever holds the focus, so call focus() first. The 150 ms delay leaves the
  // program time to handle each key before the next.
  std::vector<std::string> args{"key", "--clearmodifiers", "--delay", "150"};
  args.insert(args.end(), keys.begin(), keys.end());
  return run_xdotool(args, root_ / "logs");
}

bool Desktop::type(const std::string& text) const {
  return run_xdotool({"type", "--clearmodifiers", "--delay", "40", text}, root_ / "logs");
}

int Desktop::tray_icons() const {
  Display* d = display();
  if (!d) return 0;
  XSync(d, False);
  int count = 0;
  // Docked icons are embedded below the tray host's windows and announce themselves with
  // _XEMBED_INFO; an icon that found no tray stays a top-level window.
  testing::walk_windows(d, DefaultRootWindow(d), 0, [&](Window w, int depth) {
    if (depth >= 2 && testing::has_property(d, w, "_XEMBED_INFO")) {
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(d, w, &attributes) && attributes.map_state == IsViewable) ++count;
    }
  });
  return count;
}

std::vector<ScreenRect> Desktop::viewable_geometries(const std::string& title) const {
  Display* d = display();
  std::vector<ScreenRect> found;
  for (Window w : titled_viewable_first(title)) {
    XWindowAttributes attributes{};
    // Viewable windows come first in the list, so the first one that is not ends the search.
    if (!XGetWindowAttributes(d, w, &attributes) || attributes.map_state != IsViewable) break;
    int x = 0, y = 0;
    Window child = 0;
    // The attributes give a position relative to the parent, which may be a frame; translating the
    // window's own origin gives root coordinates.
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    found.push_back(ScreenRect{x, y, attributes.width, attributes.height});
  }
  return found;
}

std::optional<ScreenRect> Desktop::viewable_geometry(const std::string& title) const {
  auto all = viewable_geometries(title);
  if (all.empty()) return std::nullopt;
  return all.front();
}

std::optional<ScreenRect> Desktop::tray_icon() const {
  Display* d = display();
  if (!d) return std::nullopt;
  XSync(d, False);
  std::optional<ScreenRect> found;
  testing::walk_windows(d, DefaultRootWindow(d), 0, [&](Window w, int depth) {
    // The walk is not cut short after a match; later windows are just ignored, so the first match
    // in tree order stands.
    if (found || depth < 2 || !testing::has_property(d, w, "_XEMBED_INFO")) return;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(d, w, &attributes) || attributes.map_state != IsViewable) return;
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    found = ScreenRect{x, y, attributes.width, attributes.height};
  });
  return found;
}

std::optional<ScreenRect> Desktop::screen() const {
  Display* d = display();
  if (!d) return std::nullopt;
  return ScreenRect{0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
}

std::string Desktop::clipboard_text() const {
  auto out = root_ / "logs" / "clipboard.out";
  // The output file is truncated as xclip starts, so when xclip prints nothing the result is
  // empty, not the text of an earlier call.
  pid_t pid = spawn({"xclip", "-o", "-selection", "clipboard"}, {}, root_ / "logs" / "xclip.err", out);
  int status = 0;
  if (pid > 0) ::waitpid(pid, &status, 0);
  return read_file(out);
}

bool Desktop::save_screenshot(const std::string& title, const std::filesystem::path& file) const {
  auto windows = titled_viewable_first(title);
  return !windows.empty() && save_window_screenshot(windows.front(), file);
}

bool Desktop::save_window_screenshot(unsigned long window, const std::filesystem::path& file) const {
  Display* d = display();
  if (!d) return false;
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(d, window, &attributes) || attributes.map_state != IsViewable) return false;
  XImage* image = XGetImage(d, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (!image) return false;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, attributes.width, attributes.height);
  // Cairo requires a flush before its pixel memory is touched directly and mark_dirty after it, or
  // it may work from stale data.
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < attributes.height; ++y) {
    // Rows are `stride` bytes apart, which may be more than width times 4, so the offset is added
    // in bytes before the cast.
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    // RGB24 keeps a pixel in 32 bits with the top 8 unused; the mask clears them.
    for (int x = 0; x < attributes.width; ++x) row[x] = static_cast<uint32_t>(XGetPixel(image, x, y) & 0xffffff);
  }
  XDestroyImage(image);
  cairo_surface_mark_dirty(surface);
  std::filesystem::create_directories(file.parent_path());
  const bool written = cairo_surface_write_to_png(surface, file.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return written;
}

int Desktop::run(const std::vector<std::string>& argv, std::string* output) const {
  static int counter = 0;
  const auto out = root_ / "logs" / ("run-" + std::to_string(++counter) + ".out");
  pid_t pid = spawn(argv, {}, root_ / "logs" / "run.err", out);
  if (pid <= 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  // The output must be read before its file is removed below.
  if (output) *output = read_file(out);
  std::error_code ignored;
  std::filesystem::remove(out, ignored);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool Desktop::wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so it runs at least once even with a zero limit, and
  // once more after the last sleep. A limit of 120 ms with a quick condition means tests at about
  // 0, 50, 100 and 150 ms. A slow condition is not interrupted and can overrun the limit.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace vt::e2e
