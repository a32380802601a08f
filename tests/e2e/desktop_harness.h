// Runs the real vtcdn-desktop on the test's X display with a private HOME and XDG tree, a
// private registry and sync-root store, a tray host (tint2) and a notification service of the
// test's own on the session bus; reads what the program left: windows, tray icons, the
// clipboard, notifications, files.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vt::e2e {

struct Notice {
  std::string title;
  std::string body;
};

// Owns org.freedesktop.Notifications on the session bus and records every Notify call.
class NotificationService {
 public:
  NotificationService();
  ~NotificationService();
  std::vector<Notice> notices() const;
  bool ready() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A window's place on the screen, in root coordinates.
struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
};

// One exited or running program.
struct Process {
  pid_t pid = -1;
  std::filesystem::path stderr_file;
};

class Desktop {
 public:
  // A fresh private tree under the system's temporary folder; the environment of this process
  // points into it so that the program and the test see the same folders.
  Desktop();
  ~Desktop();  // stops what it started and removes the tree

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path roaming() const { return root_ / "config"; }
  std::filesystem::path settings_file() const { return roaming() / "com.varnotek.cdn.desktop" / "settings.json"; }
  std::filesystem::path sync_folder() const { return files_root_ / "sync"; }
  std::filesystem::path registry_dir() const { return root_ / "registry"; }
  std::filesystem::path cloud_files_dir() const { return files_root_ / "cloud-files"; }
  // Puts the sync folder and the layer's folder (which must share a file system: the folder's
  // files move into the layer's keeping when it is mounted) below `place`, for clients started
  // from here on.
  void place_sync_files(const std::filesystem::path& place);
  std::filesystem::path temp_dir() const { return root_ / "tmp"; }

  void write_settings(const std::string& json) const;
  std::string read_settings() const;

  // tint2 with only its system tray; waits until it holds the tray selection.
  bool start_tray_host();

  Process start(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {});
  // Another program (argv[0] a path) in the same environment, watched like the client.
  Process start_program(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {});
  // Another program of the session (a panel, a watcher), stopped with the rest.
  Process start_helper(const std::vector<std::string>& argv);
  // The exit code, or none when the process is still running after `limit`.
  std::optional<int> wait_exit(Process& process, std::chrono::milliseconds limit);
  std::string stderr_of(const Process& process) const;
  // A process started by start() that has not exited yet, stopped and reaped.
  void stop(Process& process);

  // Top-level windows titled `title` and whether any of them is mapped and viewable.
  int count_windows(const std::string& title) const;
  bool window_viewable(const std::string& title) const;
  // Sends the window manager's close request to the window.
  bool request_close(const std::string& title) const;
  // Pixels of the window titled `title` for which `wanted` (red, green, blue) holds; -1 when
  // there is no such window. What WebKit paints is only in the window when the client runs
  // with WEBKIT_DISABLE_COMPOSITING_MODE=1.
  int count_pixels(const std::string& title, const std::function<bool(int, int, int)>& wanted) const;
  // Gives the (viewable, when one is) window the keyboard focus and types into it as a person would (xdotool over
  // XTEST): `keys` are key names pressed one after another ("Tab", "space", "Return"), `text`
  // is typed character by character.
  bool focus(const std::string& title) const;
  bool press(const std::vector<std::string>& keys) const;
  bool type(const std::string& text) const;
  // How many icons are docked in the tray host.
  int tray_icons() const;
  // Where the first docked icon shows.
  std::optional<ScreenRect> tray_icon() const;
  // Where the first viewable window titled `title` shows.
  std::optional<ScreenRect> viewable_geometry(const std::string& title) const;
  std::vector<ScreenRect> viewable_geometries(const std::string& title) const;
  std::optional<ScreenRect> screen() const;
  std::string clipboard_text() const;
  // Saves what the window titled `title` shows as a PNG file.
  bool save_screenshot(const std::string& title, const std::filesystem::path& file) const;
  // The same for one window (an X window id), when several share a title.
  bool save_window_screenshot(unsigned long window, const std::filesystem::path& file) const;

  // Runs a program to its end with this process's environment; its exit code (128 + signal
  // when a signal ended it, -1 when it could not start) and, when asked, its standard output.
  int run(const std::vector<std::string>& argv, std::string* output = nullptr) const;

  // Polls `condition` every 50 ms until it holds or `limit` passes.
  static bool wait_until(const std::function<bool()>& condition,
                         std::chrono::milliseconds limit = std::chrono::seconds(20));

 private:
  std::filesystem::path root_;
  std::filesystem::path files_root_;
  pid_t tray_host_ = -1;
  std::vector<pid_t> started_;
};

// The program under test.
std::filesystem::path desktop_program();

}  // namespace vt::e2e
