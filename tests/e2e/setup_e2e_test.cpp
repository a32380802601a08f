// Whole-program tests of vtcdn-setup: its window on a real X display (geometry, frame, icon,
// drag), installs driven by keyboard as a person would, the update mode that needs no input,
// and the terminal path without a display through a pseudo-terminal.
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "tests/e2e/desktop_harness.h"
#include "tests/e2e/seed_setup.h"

namespace vt::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kTitle = "Varnotek CDN";

// The processes whose program is `program`, also after the file was replaced.
std::vector<pid_t> running_from(const fs::path& program) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    // A program whose file was replaced while it runs reads "<path> (deleted)".
    const std::string exe = fs::read_symlink(entry.path() / "exe", error).string();
    if (exe == program.string() || exe == program.string() + " (deleted)") found.push_back(std::stoi(name));
  }
  return found;
}

// Ends the client the setup started (it is not our child) and waits until it is gone.
void end_clients(const fs::path& program) {
  for (pid_t pid : running_from(program)) ::kill(pid, SIGTERM);
  Desktop::wait_until([&] { return running_from(program).empty(); }, 30s);
}

struct WindowFacts {
  Window id = 0;
  int x = 0, y = 0, width = 0, height = 0;
  bool undecorated = false;
  bool fixed_size = false;
  bool has_icon = false;
};

class SetupE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("VT_E2E_DISPLAY");
    ASSERT_TRUE(display && *display) << "the whole-program tests need an X display (run them under xvfb-run)";
    ::setenv("DISPLAY", display, 1);
    x_ = XOpenDisplay(display);
    ASSERT_NE(x_, nullptr);
  }
  void TearDown() override {
    end_clients(program());
    if (x_) XCloseDisplay(x_);
  }

  RegistryDirs registry() const { return {desktop.registry_dir(), desktop.root() / "registry-machine"}; }
  fs::path install_dir() const { return desktop.root() / "data" / "Varnotek CDN"; }
  fs::path program() const { return install_dir() / "vtcdn-desktop"; }

  Process start_setup(const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv{VT_SETUP_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    // What WebKit paints reaches the X window only without its compositing mode.
    return desktop.start_program(argv, {"WEBKIT_DISABLE_COMPOSITING_MODE=1"});
  }

  bool work_folder_left() const {
    for (const auto& entry : fs::directory_iterator(desktop.temp_dir())) {
      if (entry.path().filename().string().rfind("vtcdn-setup-", 0) == 0) return true;
    }
    return false;
  }

  // Pixels of the done screen's check mark, in either colour scheme.
  int success_pixels() const {
    return desktop.count_pixels(kTitle, [](int r, int g, int b) {
      auto near = [&](int R, int G, int B) { return std::abs(r - R) < 14 && std::abs(g - G) < 14 && std::abs(b - B) < 14; };
      return near(0x34, 0xd3, 0x99) || near(0x0f, 0x9f, 0x6e);
    });
  }

  // Pixels of the error screen's warning sign, in either colour scheme.
  int danger_pixels() const {
    return desktop.count_pixels(kTitle, [](int r, int g, int b) {
      auto near = [&](int R, int G, int B) { return std::abs(r - R) < 14 && std::abs(g - G) < 14 && std::abs(b - B) < 14; };
      return near(0xdc, 0x26, 0x26) || near(0xf8, 0x71, 0x71);
    });
  }

  std::optional<WindowFacts> facts() const {
    std::optional<WindowFacts> out;
    Window root = DefaultRootWindow(x_);
    Window parent = 0, *children = nullptr;
    unsigned count = 0;
    XSync(x_, False);
    if (!XQueryTree(x_, root, &root, &parent, &children, &count)) return out;
    for (unsigned i = 0; i < count && !out; ++i) {
      char* name = nullptr;
      if (!XFetchName(x_, children[i], &name) || !name) continue;
      const bool ours = std::string(name) == kTitle;
      XFree(name);
      XWindowAttributes attributes{};
      if (!ours || !XGetWindowAttributes(x_, children[i], &attributes) || attributes.map_state != IsViewable) continue;
      WindowFacts f;
      f.id = children[i];
      f.x = attributes.x;
      f.y = attributes.y;
      f.width = attributes.width;
      f.height = attributes.height;
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      // _MOTIF_WM_HINTS: flags, functions, decorations; decorations 0 is no frame at all.
      if (XGetWindowProperty(x_, f.id, XInternAtom(x_, "_MOTIF_WM_HINTS", False), 0, 5, False, AnyPropertyType,
                             &type, &format, &items, &after, &data) == Success && data && items >= 3) {
        const long* hints = reinterpret_cast<const long*>(data);
        f.undecorated = (hints[0] & 2) && hints[2] == 0;
      }
      if (data) XFree(data);
      data = nullptr;
      if (XGetWindowProperty(x_, f.id, XInternAtom(x_, "_NET_WM_ICON", False), 0, 2, False, XA_CARDINAL, &type,
                             &format, &items, &after, &data) == Success && data && items == 2) {
        const long* size = reinterpret_cast<const long*>(data);
        f.has_icon = size[0] > 0 && size[1] > 0;
      }
      if (data) XFree(data);
      XSizeHints hints{};
      long supplied = 0;
      if (XGetWMNormalHints(x_, f.id, &hints, &supplied)) {
        f.fixed_size = (hints.flags & PMinSize) && (hints.flags & PMaxSize) && hints.min_width == hints.max_width &&
                       hints.min_height == hints.max_height;
      }
      out = f;
    }
    if (children) XFree(children);
    return out;
  }

  // Whether the page has painted: the logo's blue (or the primary button's) in the window.
  bool painted(Window window) const {
    XWindowAttributes attributes{};
    XSync(x_, False);
    if (!XGetWindowAttributes(x_, window, &attributes) || attributes.map_state != IsViewable) return false;
    XImage* image = XGetImage(x_, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image) return false;
    int count = 0;
    for (int y = 0; y < attributes.height; ++y) {
      for (int x = 0; x < attributes.width; ++x) {
        const unsigned long pixel = XGetPixel(image, x, y);
        const int r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
        count += b > 200 && r < 160 && g < 170;
      }
    }
    XDestroyImage(image);
    return count > 500;
  }

  // Whether the page shows what `info` answered: the version pill in the welcome header then
  // holds a version after its word, and reaches past x = 200 on its middle row (the markup's
  // own pill, the word alone, ends near 180). Keys typed before that could meet controls that
  // the answer hides (the folder's change button of an existing installation).
  bool info_shown(Window window) const {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(x_, window, &attributes) || attributes.map_state != IsViewable) return false;
    constexpr int kRow = 124;
    XImage* image = XGetImage(x_, window, 0, kRow, attributes.width, 1, AllPlanes, ZPixmap);
    if (!image) return false;
    const unsigned long far = XGetPixel(image, attributes.width - 20, 0);
    int edge = 0;
    for (int x = attributes.width - 20; x > 0 && edge == 0; --x) {
      const unsigned long pixel = XGetPixel(image, x, 0);
      for (int shift : {0, 8, 16}) {
        if (std::abs(static_cast<int>((pixel >> shift) & 0xff) - static_cast<int>((far >> shift) & 0xff)) > 40) edge = x;
      }
    }
    XDestroyImage(image);
    return edge > 200;
  }

  // The setup's window on the screen with its page painted and `info` shown.
  std::optional<WindowFacts> ready_window() const {
    auto f = facts();
    if (f && painted(f->id) && info_shown(f->id)) return f;
    return std::nullopt;
  }

  // A viewable top-level window of process `pid` other than `main` (the folder chooser).
  std::optional<Window> other_window(pid_t pid, Window main) const {
    std::optional<Window> out;
    Window root = DefaultRootWindow(x_);
    Window parent = 0, *children = nullptr;
    unsigned count = 0;
    XSync(x_, False);
    if (!XQueryTree(x_, root, &root, &parent, &children, &count)) return out;
    for (unsigned i = 0; i < count && !out; ++i) {
      if (children[i] == main) continue;
      XWindowAttributes attributes{};
      if (!XGetWindowAttributes(x_, children[i], &attributes) || attributes.map_state != IsViewable ||
          attributes.override_redirect) {
        continue;
      }
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(x_, children[i], XInternAtom(x_, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type,
                             &format, &items, &after, &data) == Success && data && items == 1 &&
          *reinterpret_cast<const long*>(data) == pid) {
        out = children[i];
      }
      if (data) XFree(data);
    }
    if (children) XFree(children);
    return out;
  }

  Display* x_ = nullptr;
  Desktop desktop;
};

TEST_F(SetupE2e, FreshPerUserInstallByKeyboardStartsTheInstalledClient) {
  ASSERT_TRUE(desktop.start_tray_host());
  auto setup = start_setup();
  ASSERT_TRUE(Desktop::wait_until([&] { return ready_window().has_value(); })) << desktop.stderr_of(setup);

  // The window: 620 × 460, centred, without a frame, of a fixed size, with the logo as its icon.
  auto window = *facts();
  fs::create_directories(VT_E2E_OUTPUT_DIR);
  desktop.save_screenshot(kTitle, fs::path(VT_E2E_OUTPUT_DIR) / "welcome.png");
  const int screen_width = DisplayWidth(x_, DefaultScreen(x_));
  const int screen_height = DisplayHeight(x_, DefaultScreen(x_));
  EXPECT_EQ(window.width, 620);
  EXPECT_EQ(window.height, 460);
  EXPECT_LE(std::abs(window.x - (screen_width - 620) / 2), 1);
  EXPECT_LE(std::abs(window.y - (screen_height - 460) / 2), 1);
  EXPECT_TRUE(window.undecorated);
  EXPECT_TRUE(window.fixed_size);
  EXPECT_TRUE(window.has_icon);

  // Pressing on the title bar and moving moves it. (Without a window manager on this display a
  // maximise would change nothing, so the refusal is tested where the shell decides it.)
  const std::string id = std::to_string(window.id);
  // Paced as a hand moves: the page asks the shell to start the move after the press.
  ASSERT_EQ(desktop.run({"xdotool", "mousemove", "--window", id, "200", "18", "mousedown", "1", "sleep", "0.3",
                         "mousemove_relative", "--sync", "40", "30", "sleep", "0.2", "mousemove_relative", "--sync",
                         "40", "30", "sleep", "0.2", "mouseup", "1"}),
            0);
  EXPECT_TRUE(Desktop::wait_until([&] { return facts() && facts()->x != window.x && facts()->y != window.y; }, 10s))
      << "a drag on the title bar moves the window";

  // By keyboard: the licence box, then the install button.
  ASSERT_TRUE(desktop.focus(kTitle));
  ASSERT_TRUE(desktop.press({"Tab", "Tab", "Tab", "space", "Tab", "Tab", "Tab", "Return"}));
  ASSERT_TRUE(Desktop::wait_until([&] { return success_pixels() > 40; }, 120s))
      << "no done screen; setup said: " << desktop.stderr_of(setup);
  desktop.save_screenshot(kTitle, fs::path(VT_E2E_OUTPUT_DIR) / "done.png");
  ASSERT_TRUE(desktop.focus(kTitle));
  ASSERT_TRUE(desktop.press({"Return"}));  // "Открыть Varnotek CDN", which the done screen focuses
  auto code = desktop.wait_exit(setup, 30s);
  ASSERT_TRUE(code.has_value()) << "the setup did not end after the launch";
  EXPECT_EQ(*code, 0) << desktop.stderr_of(setup);

  ASSERT_TRUE(Desktop::wait_until([&] { return !running_from(program()).empty(); }, 20s));
  EXPECT_TRUE(Desktop::wait_until([&] { return desktop.window_viewable(kTitle); }, 60s)) << "the client maps its window";
  EXPECT_EQ(program_version(program()), "0.37.0.0");
  EXPECT_TRUE(fs::is_regular_file(desktop.root() / "data" / "applications" / "com.varnotek.cdn.desktop.desktop"));
  EXPECT_TRUE(fs::is_regular_file(desktop.root() / "data" / "icons" / "hicolor" / "96x96" / "apps" / "com.varnotek.cdn.desktop.png"));
  EXPECT_TRUE(fs::is_regular_file(desktop.root() / "config" / "autostart" / "com.varnotek.cdn.desktop.desktop"));
  EXPECT_FALSE(work_folder_left());

  // The package again over the running client: its files are replaced beside it, not written
  // through (which the kernel refuses for a running program), and the client keeps running.
  const auto running = running_from(program());
  EXPECT_EQ(desktop.run({VT_USER_PACKAGE, "/S"}), 0);
  for (pid_t pid : running) EXPECT_EQ(::kill(pid, 0), 0) << "the running client was left alone";
}

TEST_F(SetupE2e, ReinstallWithAutostartOffEndsTheRunningClientAndRemovesItsAutostart) {
  ASSERT_TRUE(desktop.start_tray_host());
  ASSERT_EQ(desktop.run({VT_USER_PACKAGE, "/S"}), 0);
  const fs::path entry = desktop.root() / "config" / "autostart" / "com.varnotek.cdn.desktop.desktop";
  fs::create_directories(entry.parent_path());
  std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Varnotek CDN\nExec=\"" << program().string()
                       << "\" --autostart\n";
  ASSERT_TRUE(set_user_value(registry(), kRunKey, "Varnotek CDN", "\"" + program().string() + "\" --autostart"));
  auto client = desktop.start_program({program().string()});
  ASSERT_TRUE(Desktop::wait_until([&] { return desktop.window_viewable(kTitle); }, 60s)) << desktop.stderr_of(client);

  auto setup = start_setup();
  ASSERT_TRUE(Desktop::wait_until([&] { return desktop.count_windows(kTitle) == 2 && facts().has_value(); }))
      << desktop.stderr_of(setup);
  const auto setup_window = [&]() -> std::optional<Window> {
    // The client's window is titled alike: the setup's is the one of the setup's process.
    Window none = 0;
    return other_window(setup.pid, none);
  };
  std::optional<Window> window;
  ASSERT_TRUE(Desktop::wait_until([&] { return (window = setup_window()).has_value() && painted(*window) && info_shown(*window); }));
  ASSERT_EQ(desktop.run({"xdotool", "windowfocus", "--sync", std::to_string(*window)}), 0);
  // The box, the options; the folder is fixed (no change button), the scope switch disabled:
  // from the back button the next control is the autostart switch.
  ASSERT_TRUE(desktop.press({"Tab", "Tab", "Tab", "space", "Tab", "Tab", "Return", "Tab", "space", "Escape", "Return"}));

  const bool ended = Desktop::wait_until([&] { return desktop.wait_exit(client, 1ms).has_value(); }, 60s);
  if (!ended) desktop.save_window_screenshot(*window, fs::path(VT_E2E_OUTPUT_DIR) / "reinstall-stuck.png");
  EXPECT_TRUE(ended) << "the running client is ended before the package runs";
  ASSERT_TRUE(Desktop::wait_until([&] { return !fs::exists(entry); }, 120s)) << desktop.stderr_of(setup);
  EXPECT_FALSE(user_value(registry(), kRunKey, "Varnotek CDN"));
  EXPECT_TRUE(fs::is_regular_file(program()));
  ASSERT_TRUE(desktop.request_close(kTitle));
  auto code = desktop.wait_exit(setup, 30s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << desktop.stderr_of(setup);
  EXPECT_FALSE(work_folder_left());
}

TEST_F(SetupE2e, UpdateModeInstallsAndRelaunchesWithoutInput) {
  ASSERT_TRUE(desktop.start_tray_host());
  ASSERT_EQ(desktop.run({VT_USER_PACKAGE, "/S"}), 0);
  ASSERT_TRUE(stamp_program_version(program(), "0.36.2.0"));
  ASSERT_TRUE(set_user_value(registry(), kUninstallKey, "DisplayVersion", "0.36.2"));

  auto setup = start_setup({"/UPDATE"});
  auto code = desktop.wait_exit(setup, 180s);
  ASSERT_TRUE(code.has_value()) << "the update did not end by itself: " << desktop.stderr_of(setup);
  EXPECT_EQ(*code, 0) << desktop.stderr_of(setup);
  ASSERT_TRUE(Desktop::wait_until([&] { return !running_from(program()).empty(); }, 20s)) << "the new client started";
  EXPECT_EQ(program_version(program()), "0.37.0.0");
  EXPECT_EQ(user_value(registry(), kUninstallKey, "DisplayVersion"), "0.37.0");
  EXPECT_FALSE(work_folder_left());
}

TEST_F(SetupE2e, EachFailureHasItsErrorScreenAndRetryInstallsOnceThePackagePasses) {
  // The test package fails as its knobs say, read afresh at each of its runs.
  const fs::path knobs = desktop.root() / "knobs";
  std::ofstream(knobs) << "VT_TEST_PACKAGE_EXIT=2\n";
  auto setup = desktop.start_program({VT_SETUP_WITH_TEST_PACKAGES},
                                     {"WEBKIT_DISABLE_COMPOSITING_MODE=1", "VT_TEST_PACKAGE_KNOBS=" + knobs.string()});
  ASSERT_TRUE(Desktop::wait_until([&] { return ready_window().has_value(); })) << desktop.stderr_of(setup);
  ASSERT_TRUE(desktop.focus(kTitle));
  ASSERT_TRUE(desktop.press({"Tab", "Tab", "Tab", "space", "Tab", "Tab", "Tab", "Return"}));

  const std::pair<const char*, const char*> failures[] = {
      {"error-code", "VT_TEST_PACKAGE_NOTHING=1\n"},          // then: installs nothing, "missing"
      {"error-missing", "VT_TEST_PACKAGE_VERSION=0.36.2.0\n"},  // then: an old version three times
      {"error-locked", ""},                                    // then: it passes
  };
  for (const auto& [screen, next] : failures) {
    ASSERT_TRUE(Desktop::wait_until([&] { return danger_pixels() > 40; }, 120s)) << screen << ": " << desktop.stderr_of(setup);
    desktop.save_screenshot(kTitle, fs::path(VT_E2E_OUTPUT_DIR) / (std::string(screen) + ".png"));
    std::ofstream(knobs) << next;
    ASSERT_TRUE(desktop.focus(kTitle));
    ASSERT_TRUE(desktop.press({"Return"}));  // "Повторить", which the error screen focuses
    ASSERT_TRUE(Desktop::wait_until([&] { return danger_pixels() == 0; }, 30s)) << screen << ": no new run";
  }
  ASSERT_TRUE(Desktop::wait_until([&] { return success_pixels() > 40; }, 120s)) << desktop.stderr_of(setup);
  EXPECT_EQ(program_version(program()), "0.37.0.0");
  ASSERT_TRUE(desktop.request_close(kTitle));
  auto code = desktop.wait_exit(setup, 30s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << desktop.stderr_of(setup);
  EXPECT_FALSE(work_folder_left());
}

TEST_F(SetupE2e, ClosingTheWindowEndsTheSetupWithZeroAndInstallsNothing) {
  auto setup = start_setup();
  ASSERT_TRUE(Desktop::wait_until([&] { return ready_window().has_value(); })) << desktop.stderr_of(setup);
  ASSERT_TRUE(desktop.focus(kTitle));
  ASSERT_TRUE(desktop.press({"Tab", "Tab", "Return"}));  // the title bar's close button
  auto code = desktop.wait_exit(setup, 30s);
  if (!code) desktop.save_screenshot(kTitle, fs::path(VT_E2E_OUTPUT_DIR) / "not-closed.png");
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << desktop.stderr_of(setup);
  EXPECT_FALSE(fs::exists(install_dir()));
}

TEST_F(SetupE2e, TheRealFolderChooserTakesATypedFolderAndEscapeChangesNothing) {
  const fs::path apps = desktop.root() / "My Apps";
  fs::create_directories(apps);
  auto setup = start_setup();
  ASSERT_TRUE(Desktop::wait_until([&] { return ready_window().has_value(); })) << desktop.stderr_of(setup);
  const Window main = facts()->id;
  ASSERT_TRUE(desktop.focus(kTitle));
  // The box, the options button; the options screen focuses its back button, next is "Изменить…".
  ASSERT_TRUE(desktop.press({"Tab", "Tab", "Tab", "space", "Tab", "Tab", "Return", "Tab", "Return"}));
  std::optional<Window> chooser;
  ASSERT_TRUE(Desktop::wait_until([&] { return (chooser = other_window(setup.pid, main)).has_value(); }));
  ASSERT_EQ(desktop.run({"xdotool", "windowfocus", "--sync", std::to_string(*chooser), "key", "Escape"}), 0);
  ASSERT_TRUE(Desktop::wait_until([&] { return !other_window(setup.pid, main); }));

  ASSERT_TRUE(desktop.focus(kTitle));
  ASSERT_TRUE(desktop.press({"Return"}));
  ASSERT_TRUE(Desktop::wait_until([&] { return (chooser = other_window(setup.pid, main)).has_value(); }));
  ASSERT_EQ(desktop.run({"xdotool", "windowfocus", "--sync", std::to_string(*chooser), "type", "--delay", "40",
                         apps.string() + "/"}),
            0);
  ASSERT_EQ(desktop.run({"xdotool", "key", "--delay", "300", "Return"}), 0);
  ASSERT_TRUE(Desktop::wait_until([&] { return !other_window(setup.pid, main); }));

  // Back on the welcome screen, whose install button takes the focus.
  ASSERT_TRUE(desktop.focus(kTitle));
  ASSERT_TRUE(desktop.press({"Escape", "Return"}));
  const fs::path chosen = apps / "Varnotek CDN" / "vtcdn-desktop";
  EXPECT_TRUE(Desktop::wait_until([&] { return fs::is_regular_file(chosen); }, 120s))
      << "installed into the typed folder; setup said: " << desktop.stderr_of(setup);
  EXPECT_TRUE(Desktop::wait_until([&] { return success_pixels() > 40; }, 60s));
  ASSERT_TRUE(desktop.request_close(kTitle));
  auto code = desktop.wait_exit(setup, 30s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << desktop.stderr_of(setup);
  EXPECT_FALSE(fs::exists(install_dir())) << "not the default folder";
}

// The user another person of this machine is in the per-machine tests: a system user made the
// first time, as the benchmarks make theirs.
constexpr const char* kOtherUser = "vtsetup";

TEST_F(SetupE2e, AsRootForAllUsersIntoOptThenAnotherUserFindsItLockedAndCannotElevate) {
  if (::geteuid() != 0) GTEST_SKIP() << "the per-machine install and another user need root; run the test as root";
  // A mount namespace of the test's own, held by a sleeping process: its /opt and
  // /usr/local/share are empty tmpfs mounts, so the machine's own stay untouched; the test looks
  // into them through /proc/<holder>/root and starts programs in it with nsenter.
  auto holder = desktop.start_helper({"unshare", "--mount", "--propagation", "private", "sh", "-c",
                                      "mount -t tmpfs tmpfs /opt && mount -t tmpfs tmpfs /usr/local/share && "
                                      "touch /opt/.held && exec sleep 100000"});
  const fs::path inside = fs::path("/proc") / std::to_string(holder.pid) / "root";
  ASSERT_TRUE(Desktop::wait_until([&] { return fs::exists(inside / "opt" / ".held"); })) << "the namespace was not made";
  const std::vector<std::string> enter{"nsenter", "-t", std::to_string(holder.pid), "-m", "--"};
  auto in_namespace = [&](std::vector<std::string> argv) {
    argv.insert(argv.begin(), enter.begin(), enter.end());
    return argv;
  };

  auto setup = desktop.start_program(in_namespace({VT_SETUP_PROGRAM}), {"WEBKIT_DISABLE_COMPOSITING_MODE=1"});
  ASSERT_TRUE(Desktop::wait_until([&] { return ready_window().has_value(); })) << desktop.stderr_of(setup);
  ASSERT_TRUE(desktop.focus(kTitle));
  // The box, the options; past the back button and the change button the scope switch, turned
  // on; back on the welcome screen its install button.
  ASSERT_TRUE(desktop.press({"Tab", "Tab", "Tab", "space", "Tab", "Tab", "Return", "Tab", "Tab", "space", "Escape", "Return"}));
  ASSERT_TRUE(Desktop::wait_until([&] { return success_pixels() > 40; }, 120s)) << desktop.stderr_of(setup);

  const fs::path folder = "/opt/Varnotek CDN";
  const fs::path installed = inside / "opt" / "Varnotek CDN" / "vtcdn-desktop";
  EXPECT_EQ(program_version(installed), "0.37.0.0");
  EXPECT_TRUE(fs::is_regular_file(inside / "usr" / "local" / "share" / "applications" / "com.varnotek.cdn.desktop.desktop"));
  EXPECT_EQ(machine_value(registry(), kUninstallKey, "InstallLocation"), folder.string());
  EXPECT_FALSE(user_value(registry(), kUninstallKey, "InstallLocation")) << "no entry of this user's own";
  EXPECT_FALSE(fs::exists(folder)) << "nothing outside the test's namespace";
  ASSERT_TRUE(desktop.request_close(kTitle));
  auto code = desktop.wait_exit(setup, 30s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << desktop.stderr_of(setup);
  EXPECT_FALSE(work_folder_left());

  // Another user, in a home, temporary folder and registry of their own, on this display by a
  // copy of its cookie; the machine's registry is the one the install above wrote.
  if (desktop.run({"id", "-u", kOtherUser}) != 0) {
    ASSERT_EQ(desktop.run({"useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", kOtherUser}), 0);
  }
  const fs::path other = desktop.root() / "other-user";
  for (const char* sub : {"home", "config", "data", "state", "cache", "runtime", "tmp", "registry"})
    fs::create_directories(other / sub);
  const fs::path cookie = other / "xauthority";
  ASSERT_EQ(desktop.run({"xauth", "extract", cookie.string(), std::getenv("DISPLAY")}), 0);
  ASSERT_EQ(desktop.run({"chown", "-R", std::string(kOtherUser) + ":", other.string()}), 0);
  ASSERT_EQ(desktop.run({"chmod", "-R", "go-rwx", other.string()}), 0);
  // The way in: the test's tree may be passed through, and the machine's registry read.
  ASSERT_EQ(desktop.run({"chmod", "o+x", desktop.root().string()}), 0);
  ASSERT_EQ(desktop.run({"chmod", "-R", "o+rX", registry().machine.string()}), 0);
  const fs::path data_home = other / "data";
  auto as_other_user = [&]() {
    std::vector<std::string> argv{"runuser", "-u", kOtherUser, "--", "env", "-u", "DBUS_SESSION_BUS_ADDRESS",
                                  "-u", "VT_TEST_SECRET"};
    const std::pair<const char*, fs::path> places[] = {
        {"HOME", other / "home"},      {"XDG_CONFIG_HOME", other / "config"}, {"XDG_DATA_HOME", data_home},
        {"XDG_STATE_HOME", other / "state"}, {"XDG_CACHE_HOME", other / "cache"}, {"XDG_RUNTIME_DIR", other / "runtime"},
        {"TMPDIR", other / "tmp"},      {"VT_REGISTRY_USER_DIR", other / "registry"}, {"XAUTHORITY", cookie}};
    for (const auto& [name, place] : places) argv.push_back(std::string(name) + "=" + place.string());
    argv.push_back("VT_REGISTRY_MACHINE_DIR=" + registry().machine.string());
    argv.push_back("WEBKIT_DISABLE_COMPOSITING_MODE=1");
    argv.push_back("NO_AT_BRIDGE=1");
    argv.push_back(VT_SETUP_PROGRAM);
    return in_namespace(argv);
  };

  // Twice: with Debian's pkexec, which finds no polkit daemon to ask, and with no pkexec at all.
  for (const bool with_pkexec : {true, false}) {
    SCOPED_TRACE(with_pkexec ? "with pkexec and no polkit daemon" : "without pkexec");
    if (!with_pkexec) {
      ASSERT_EQ(desktop.run(in_namespace({"mount", "--bind", "/dev/null", "/usr/bin/pkexec"})), 0);
    }
    auto theirs = desktop.start_program(as_other_user());
    ASSERT_TRUE(Desktop::wait_until([&] { return ready_window().has_value(); }, 60s)) << desktop.stderr_of(theirs);
    ASSERT_TRUE(desktop.focus(kTitle));
    // The options screen shows the folder and scope fixed to the machine's installation.
    ASSERT_TRUE(desktop.press({"Tab", "Tab", "Tab", "space", "Tab", "Tab", "Return"}));
    std::this_thread::sleep_for(1s);
    const std::string suffix = with_pkexec ? "-pkexec" : "-no-pkexec";
    desktop.save_screenshot(kTitle, fs::path(VT_E2E_OUTPUT_DIR) / ("other-user-options" + suffix + ".png"));
    // Back on the welcome screen, the install button: per machine, so it needs elevation.
    ASSERT_TRUE(desktop.press({"Escape", "Return"}));
    ASSERT_TRUE(Desktop::wait_until([&] { return danger_pixels() > 40; }, 120s))
        << "no error screen; setup said: " << desktop.stderr_of(theirs);
    desktop.save_screenshot(kTitle, fs::path(VT_E2E_OUTPUT_DIR) / ("other-user-uac" + suffix + ".png"));
    EXPECT_FALSE(fs::exists(data_home / "Varnotek CDN")) << "nothing installed for the user alone";
    EXPECT_FALSE(user_value({other / "registry", registry().machine}, kUninstallKey, "InstallLocation"));
    EXPECT_EQ(program_version(installed), "0.37.0.0") << "the machine's install is untouched";
    ASSERT_TRUE(desktop.request_close(kTitle));
    auto ended = desktop.wait_exit(theirs, 30s);
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(*ended, 0) << desktop.stderr_of(theirs);
  }
}

// The setup without a display, on a pseudo-terminal as a person in a text console has it: what
// it printed, and its exit code.
struct TerminalRun {
  std::string output;
  int code = -1;
};

TerminalRun run_on_terminal(const std::vector<std::string>& args, const std::string& answer) {
  TerminalRun run;
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return run;
  if (pid == 0) {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    std::vector<std::string> argv{VT_SETUP_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> c_args;
    for (auto& a : argv) c_args.push_back(a.data());
    c_args.push_back(nullptr);
    ::execv(c_args[0], c_args.data());
    ::_exit(127);
  }
  bool answered = answer.empty();
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the last writer of the terminal is gone
    run.output.append(buffer, static_cast<size_t>(n));
    if (!answered && run.output.find("[Y/n]") != std::string::npos) {
      answered = true;
      (void)!::write(master, answer.data(), answer.size());
    }
  }
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

TEST_F(SetupE2e, WithoutADisplayThePackageRunsOnTheTerminalAndItsCodeIsTheSetups) {
  // Declined: the package's code 1 comes back, nothing is installed.
  auto declined = run_on_terminal({}, "n\n");
  EXPECT_EQ(declined.code, 1) << declined.output;
  EXPECT_NE(declined.output.find("Установить Varnotek CDN 0.37.0 в " + install_dir().string() + "?"), std::string::npos)
      << declined.output;
  EXPECT_FALSE(fs::exists(program()));
  EXPECT_FALSE(work_folder_left());

  auto accepted = run_on_terminal({}, "y\n");
  EXPECT_EQ(accepted.code, 0) << accepted.output;
  EXPECT_TRUE(fs::is_regular_file(program()));
  EXPECT_FALSE(work_folder_left());

  // Update mode asks nothing.
  auto update = run_on_terminal({"/update"}, "");
  EXPECT_EQ(update.code, 0) << update.output;
  EXPECT_EQ(update.output.find("[Y/n]"), std::string::npos) << update.output;
  EXPECT_FALSE(work_folder_left());
}

}  // namespace
}  // namespace vt::e2e
