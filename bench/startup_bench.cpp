// How long vtcdn-desktop takes from its start to its first meaningful paint (the sign-in card on
// the screen, as its page announces it through the window's _VT_PAINTED mark) and its icon
// docked in the tray, against a bare WebKitGTK window painting a small page (bench-helpers/
// vt_startup_baseline, which marks its paint the same way); and vtcdn-setup to its window
// mapped, against the same baseline's window mapped. Each program is started the same way. Both take turns, a first pair warms the caches
// and is not counted, and the figure is the middle ratio of the pairs. A quick run counts two
// pairs, a full run ten.
//
// It runs on an X server of its own (Xvfb), so its tray host never takes the tray of a desktop
// or of tests running beside it, in a private D-Bus session with an unlocked keyring and a
// private home (tests/tools/with-session-bus), with tint2 as the tray host. The client starts
// signed out, as on a first start. Without these programs it says so and exits with 77.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_report.h"
#include "bench/x_session.h"
#include "tests/e2e/x_screen.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kClientTitle = "Varnotek CDN";
constexpr const char* kBaselineTitle = "vt startup baseline";
// Only stops a start that never finishes; no measure of speed.
constexpr auto kStartLimit = 120s;

// Starts a program with its standard output and errors going to `log` (or nowhere), and with
// `keep_fd` (when not negative) passed on as descriptor 3.
pid_t spawn(std::vector<std::string> argv, const std::string& log = "/dev/null", int keep_fd = -1) {
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (keep_fd >= 0) posix_spawn_file_actions_adddup2(&actions, keep_fd, 3);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Ends a program started here: SIGTERM, then SIGKILL when it has not gone after `grace`.
void end_program(pid_t pid, std::chrono::milliseconds grace = 30s) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  const auto deadline = Clock::now() + grace;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return;
    }
    std::this_thread::sleep_for(5ms);
  }
}

// ---- The inner process: the tray host and the starts, measured through the X server.

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

std::string window_title(Display* d, Window w) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 256, False,
                         XInternAtom(d, "UTF8_STRING", False), &type, &format, &count, &after, &data) == Success &&
      data) {
    title.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  return title;
}

bool viewable(Display* d, Window w) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(d, w, &attributes) && attributes.map_state == IsViewable;
}

struct OnScreen {
  bool window_shown = false;  // a top-level window of the title is mapped and viewable
  bool painted = false;       // and its page announced its first meaningful paint
  bool icon_docked = false;   // an icon is embedded in the tray host and viewable
};

OnScreen look(Display* d, const std::string& title) {
  OnScreen screen;
  vt::testing::walk_windows(d, DefaultRootWindow(d), 0, [&](Window w, int depth) {
    if (depth >= 1 && depth <= 2 && !screen.window_shown && window_title(d, w) == title) {
      screen.window_shown = viewable(d, w);
      screen.painted = screen.window_shown && vt::testing::has_property(d, w, "_VT_PAINTED");
    }
    if (depth >= 2 && !screen.icon_docked && vt::testing::has_property(d, w, "_XEMBED_INFO"))
      screen.icon_docked = viewable(d, w);
  });
  return screen;
}

// tint2 with nothing but its tray.
pid_t start_tray_host(Display* d, const std::filesystem::path& folder) {
  const auto config = vt::testing::prepare_tray_host(d, folder);
  const pid_t host = spawn({"tint2", "-c", config.string()}, (folder / "tint2.log").string());
  const auto deadline = Clock::now() + 20s;
  while (host > 0 && !vt::testing::tray_selection_owned(d) && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  return vt::testing::tray_selection_owned(d) ? host : -1;
}

struct Start {
  double shown = -1;    // seconds to the window on the screen
  double painted = -1;  // seconds to its page's first meaningful paint (when waited for)
  double docked = -1;   // seconds to the icon in the tray (the client only)
  double done() const { return std::max({shown, painted, docked}); }
};

// Starts the program and looks at the screen every 5 ms (often enough for starts of most of a
// second, seldom enough not to keep the X server busy) until what it waits for is there; then ends the program and waits until nothing of it is left on the screen.
std::optional<Start> timed_start(Display* d, std::vector<std::string> argv, const std::string& title, bool with_icon,
                                 bool with_paint, const std::string& log) {
  Start start;
  if (!with_icon) start.docked = 0;
  if (!with_paint) start.painted = 0;
  const auto began = Clock::now();
  const pid_t pid = spawn(std::move(argv), log);
  if (pid <= 0) return std::nullopt;
  bool exited = false;
  while ((start.shown < 0 || start.painted < 0 || start.docked < 0) && Clock::now() - began < kStartLimit) {
    XSync(d, False);
    const OnScreen screen = look(d, title);
    const double now = vt::bench::seconds_since(began);
    if (screen.window_shown && start.shown < 0) start.shown = now;
    if (screen.painted && start.painted < 0) start.painted = now;
    if (screen.icon_docked && start.docked < 0) start.docked = now;
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  if (!exited) end_program(pid);
  const auto deadline = Clock::now() + 10s;
  while (Clock::now() < deadline) {
    XSync(d, False);
    const OnScreen screen = look(d, title);
    if (!screen.window_shown && !screen.icon_docked) break;
    std::this_thread::sleep_for(10ms);
  }
  if (exited || start.shown < 0 || start.painted < 0 || start.docked < 0) return std::nullopt;
  return start;
}

// One program measured against the baseline: the pairs take turns, the first only warms the
// caches. Whether the goal was met, or nothing when a start did not reach its window.
struct Measured {
  const char* figure;
  std::vector<std::string> argv;
  bool with_icon;
  bool with_paint;  // to the first meaningful paint (both sides), else to the window mapped
  const char* log;
};

std::optional<bool> measure(Display* d, const std::filesystem::path& folder, const vt::bench::Options& options,
                            int pairs, const Measured& program) {
  const std::string log = (folder / (std::string(program.log) + ".log")).string();
  std::vector<double> baseline, ours, shown, painted, docked, ratios;
  bool all_ran = true;
  for (int pair = 0; pair <= pairs && all_ran; ++pair) {
    std::optional<Start> base, measured;
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn == 0) == (pair % 2 == 0)) {
        base = timed_start(d, {VT_STARTUP_BASELINE, kBaselineTitle}, kBaselineTitle, false, program.with_paint,
                           (folder / "baseline.log").string());
      } else {
        measured = timed_start(d, program.argv, kClientTitle, program.with_icon, program.with_paint, log);
      }
    }
    all_ran = base && measured;
    if (!all_ran || pair == 0) continue;
    baseline.push_back(base->done());
    ours.push_back(measured->done());
    shown.push_back(measured->shown);
    painted.push_back(measured->painted);
    docked.push_back(measured->docked);
    ratios.push_back(measured->done() / base->done());
  }
  if (!all_ran) {
    std::fprintf(stderr, "a start did not reach its window (and icon); its output:\n");
    for (const std::string& file : {log, (folder / "baseline.log").string()}) {
      std::ifstream in(file);
      std::fprintf(stderr, "--- %s\n%s\n", file.c_str(), std::string(std::istreambuf_iterator<char>(in), {}).c_str());
    }
    return std::nullopt;
  }
  char note[240];
  if (program.with_icon) {
    std::snprintf(note, sizeof note,
                  "the middle of %d pairs (%.2f to %.2f); medians: the window mapped %.3f s, painted %.3f s, its icon %.3f s",
                  pairs, *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
                  vt::bench::median(shown), vt::bench::median(painted), vt::bench::median(docked));
  } else {
    std::snprintf(note, sizeof note, "the middle of %d pairs (%.2f to %.2f); median: the window %.3f s", pairs,
                  *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
                  vt::bench::median(shown));
  }
  const std::size_t middle = vt::bench::median_index(ratios);
  return vt::bench::report({.name = program.figure,
                            .unit = "s",
                            .baseline = baseline[middle],
                            .ours = ours[middle],
                            .ratio = ratios[middle],
                            .goal = vt::bench::Goal::AtMost,
                            .limit = 1.3,
                            .note = note},
                           options);
}

int inner(const vt::bench::Options& options, const std::string& display) {
  ::setenv("DISPLAY", display.c_str(), 1);
  XSetErrorHandler(ignore_x_errors);
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "cannot open the display %s\n", display.c_str());
    return 2;
  }
  const char* home = std::getenv("HOME");
  const std::filesystem::path folder = std::filesystem::path(home ? home : "/tmp") / "startup-bench";
  std::filesystem::create_directories(folder);
  const pid_t tray = start_tray_host(d, folder);
  if (tray <= 0) {
    std::fprintf(stderr, "the tray host did not take the tray\n");
    return 2;
  }

  const int pairs = options.quick ? 2 : 10;
  const auto client_met = measure(d, folder, options, pairs,
                                  {"start-up to the painted sign-in card and tray icon", {VT_DESKTOP_PROGRAM}, true, true,
                                   "client"});
  const auto setup_met =
      measure(d, folder, options, pairs, {"setup start-up to window", {VT_SETUP_PROGRAM}, false, false, "setup"});
  end_program(tray);
  XCloseDisplay(d);
  if (!client_met.has_value() || !setup_met.has_value()) return 2;
  return vt::bench::exit_status(*client_met && *setup_met, options);
}

}  // namespace

int main(int argc, char** argv) {
  return vt::bench::run_in_x_session(argc, argv,
                                     {.inner_display_variable = "VT_STARTUP_BENCH_DISPLAY",
                                      .what = "the start-up",
                                      .also_needed = {"tint2"},
                                      .screen = "1920x1080x24"},
                                     inner);
}
