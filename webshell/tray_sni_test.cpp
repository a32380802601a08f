// The tray on a real session bus with Debian's StatusNotifier watcher and host, beside tint2's
// XEmbed tray, all on a private X server: which front shows the icon as panels come and go,
// and what a host's clicks and calls turn into.
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "base/testing/temp_folder.h"
#include "platform/shell_exec.h"
#include "platform/shell_exec_xvfb_testing.h"
#include "webshell/tray.h"

// Xlib's macros would rewrite names of ours and of the test framework: its headers come last.
#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

namespace vt::webshell {
namespace {

constexpr uint8_t kRed = 230;

TrayImage square() {
  TrayImage image{22, 22, {}};
  for (int i = 0; i < 22 * 22; ++i) image.rgba.insert(image.rgba.end(), {kRed, 20, 20, 255});
  return image;
}

// The session bus of tests/tools/with-session-bus; the private X server switches it off for
// the process, so it is taken before and put back after.
std::string start_display() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::string address = bus ? bus : "";
  (void)platform::testing_support::PrivateXServer::get();
  if (!address.empty()) ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  return address;
}

// Runs a program with an argument vector and gives its standard output.
std::string output_of(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  gchar* out = nullptr;
  gint status = 0;
  if (!g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, nullptr, &status,
                    nullptr)) {
    return {};
  }
  std::string text = out ? out : "";
  g_free(out);
  return text;
}

class SniTrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_address = start_display();
    ASSERT_FALSE(bus_address.empty()) << "run inside tests/tools/with-session-bus";
    ASSERT_TRUE(platform::testing_support::PrivateXServer::get().running());
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    display = gdk_x11_get_default_xdisplay();
  }
  void TearDown() override {
    tray.reset();
    for (pid_t* pid : {&sni_host, &watcher, &xembed_host}) stop(*pid);
  }

  // Spins the main loop until `done` holds. The bound only keeps a host that never comes from
  // hanging the test: on a loaded machine the panels and the watcher take many seconds to start.
  template <class Condition>
  bool loop_until(Condition done, int seconds = 120) {
    const gint64 deadline = g_get_monotonic_time() + seconds * G_USEC_PER_SEC;
    guint tick = g_timeout_add(20, [](gpointer) { return gboolean(G_SOURCE_CONTINUE); }, nullptr);
    while (!done() && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return done();
  }

  void stop(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    (void)platform::wait_process(pid);
    pid = -1;
  }

  bool selection_owned() {
    return XGetSelectionOwner(display, XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False)) != 0;
  }

  bool name_owned(const std::string& name) {
    return output_of({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                      "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", name})
               .find("true") != std::string::npos;
  }

  // tint2 with its system tray only, along the top.
  void start_xembed_host() {
    const std::string config = (folder.path() / "tint2rc").string();
    std::ofstream(config) << "panel_items = S\npanel_size = 100% 40\npanel_position = top center horizontal\n"
                             "systray_icon_size = 24\n";
    ::setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);
    long one = 1, zero = 0;
    XChangeProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_NUMBER_OF_DESKTOPS", False),
                    XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&one), 1);
    XChangeProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_CURRENT_DESKTOP", False),
                    XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&zero), 1);
    XSync(display, False);
    auto pid = platform::start_process({"tint2", "-c", config});
    ASSERT_TRUE(pid);
    xembed_host = *pid;
    ASSERT_TRUE(loop_until([&] { return selection_owned(); }));
  }

  void start_watcher() {
    auto pid = platform::start_process({"status-notifier-watcher"});
    ASSERT_TRUE(pid);
    watcher = *pid;
    ASSERT_TRUE(loop_until([&] { return name_owned("org.kde.StatusNotifierWatcher"); }));
  }

  // The bar along the bottom, 40 pixels high.
  void start_sni_host() {
    auto pid = platform::start_process({"gtk-sni-tray-standalone", "--bottom", "--size", "40"});
    ASSERT_TRUE(pid);
    sni_host = *pid;
  }

  std::string registered_items() {
    return output_of({"gdbus", "call", "--session", "--dest", "org.kde.StatusNotifierWatcher", "--object-path",
                      "/StatusNotifierWatcher", "--method", "org.freedesktop.DBus.Properties.Get",
                      "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"});
  }

  std::string item_name() { return "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1"; }

  std::string item_call(const std::vector<std::string>& method_and_args) {
    std::vector<std::string> argv{"gdbus", "call", "--session", "--dest", item_name(), "--object-path",
                                  "/StatusNotifierItem", "--method"};
    argv.insert(argv.end(), method_and_args.begin(), method_and_args.end());
    std::atomic<bool> done{false};
    std::string out;
    // The item answers from this thread's main loop: the call waits on another thread.
    std::thread caller([&] {
      out = output_of(argv);
      done = true;
      g_main_context_wakeup(nullptr);
    });
    while (!done) g_main_context_iteration(nullptr, TRUE);
    caller.join();
    return out;
  }

  // Where the bottom 40 rows of the screen show our icon's red: its centre, if anywhere.
  std::optional<std::pair<int, int>> red_in_bar() {
    Window root = DefaultRootWindow(display);
    XWindowAttributes attributes;
    XGetWindowAttributes(display, root, &attributes);
    const int top = attributes.height - 40;
    XImage* image = XGetImage(display, root, 0, top, attributes.width, 40, AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    long count = 0, sum_x = 0, sum_y = 0;
    for (int y = 0; y < 40; ++y) {
      for (int x = 0; x < attributes.width; ++x) {
        unsigned long pixel = XGetPixel(image, x, y);
        int r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
        if (r > 200 && g < 60 && b < 60) {
          ++count;
          sum_x += x;
          sum_y += y;
        }
      }
    }
    XDestroyImage(image);
    if (count < 50) return std::nullopt;
    return std::make_pair(int(sum_x / count), int(top + sum_y / count));
  }

  void xdotool_click(int x, int y, int button) {
    std::atomic<bool> clicked{false};
    std::thread mouse([&] {
      auto pid = platform::start_process(
          {"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", std::to_string(button)});
      if (pid) (void)platform::wait_process(*pid);
      clicked = true;
      g_main_context_wakeup(nullptr);
    });
    while (!clicked) g_main_context_iteration(nullptr, TRUE);
    mouse.join();
  }

  vt::testing::TempFolder folder{"vt-sni"};
  std::string bus_address;
  Display* display = nullptr;
  pid_t xembed_host = -1, watcher = -1, sni_host = -1;
  std::unique_ptr<Tray> tray;
  std::vector<TrayEvent> events;
};

TEST_F(SniTrayTest, TheItemTakesOverFromXembedWhileAHostRunsAndAnswersItsClicks) {
  start_xembed_host();
  start_watcher();
  tray = make_desktop_tray("com.varnotek.cdn.desktop", "Varnotek CDN");
  ASSERT_TRUE(tray->create_icon("main", {square(), "Varnotek CDN"},
                                [this](const std::string&, const TrayEvent& e) { events.push_back(e); }));

  // A watcher without a host shows nothing: the icon stays in tint2's tray.
  Result<TrayArea> area = fail("not yet");
  ASSERT_TRUE(loop_until([&] {
    area = tray->icon_area("main");
    return area && area->width > 0;
  })) << area.error().message;
  EXPECT_TRUE(tray->notification_area_running());
  EXPECT_EQ(registered_items().find(item_name()), std::string::npos);

  // The host starts: the item registers and the XEmbed icon steps aside.
  start_sni_host();
  ASSERT_TRUE(loop_until([&] { return registered_items().find(item_name()) != std::string::npos; }))
      << registered_items();
  EXPECT_TRUE(loop_until([&] { return !tray->icon_area("main"); }));
  EXPECT_TRUE(tray->notification_area_running());
  std::optional<std::pair<int, int>> icon;
  ASSERT_TRUE(loop_until([&] { return (icon = red_in_bar()).has_value(); })) << "the host draws the icon";

  // Its clicks: left and middle through the host, as button-up where the host says.
  struct Case {
    int xdotool_button;
    TrayButton button;
  };
  for (const Case& c : {Case{1, TrayButton::Left}, Case{2, TrayButton::Middle}}) {
    events.clear();
    xdotool_click(icon->first, icon->second, c.xdotool_button);
    ASSERT_TRUE(loop_until([&] { return !events.empty(); })) << c.xdotool_button;
    EXPECT_EQ(events[0].button, c.button);
    EXPECT_EQ(events[0].state, TrayButtonState::Up);
    EXPECT_NEAR(events[0].x, icon->first, 40);
    EXPECT_NEAR(events[0].y, icon->second, 40);
  }

  // A host's ContextMenu is the right button at its point.
  events.clear();
  item_call({"org.kde.StatusNotifierItem.ContextMenu", "700", "990"});
  ASSERT_TRUE(loop_until([&] { return !events.empty(); }));
  EXPECT_EQ(events[0].button, TrayButton::Right);
  EXPECT_EQ(events[0].state, TrayButtonState::Up);
  EXPECT_EQ(events[0].x, 700);
  EXPECT_EQ(events[0].y, 990);

  // The tooltip and the other properties, read back over the bus.
  ASSERT_TRUE(tray->set_tooltip("main", "Varnotek CDN — Всё синхронизировано"));
  loop_until([] { return false; }, 0);
  EXPECT_NE(item_call({"org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", "ToolTip"})
                .find("Varnotek CDN — Всё синхронизировано"),
            std::string::npos);
  EXPECT_NE(item_call({"org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", "Id"})
                .find("com.varnotek.cdn.desktop"),
            std::string::npos);
  EXPECT_NE(item_call({"org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", "ItemIsMenu"})
                .find("false"),
            std::string::npos);

  // The host stops: the icon goes back to tint2. It starts again: the item is shown again.
  stop(sni_host);
  ASSERT_TRUE(loop_until([&] {
    area = tray->icon_area("main");
    return area && area->width > 0;
  })) << "XEmbed again";
  start_sni_host();
  ASSERT_TRUE(loop_until([&] { return !tray->icon_area("main"); }));
  EXPECT_TRUE(loop_until([&] { return red_in_bar().has_value(); })) << "the restarted host draws the item";
}

}  // namespace
}  // namespace vt::webshell
