// The undecorated main window as a desktop user meets it, on a private X server with a window
// manager (openbox) and the pointer and keys driven by xdotool: resizing from the edges and
// corners, moving and maximising from the title bar, keys after a press there, and the page's
// alerts and questions as the application's own dialogs. Each test runs in its own process.
#include <glib.h>
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/build_settings.h"
#include "base/dictionary.h"
#include "base/testing/temp_folder.h"
#include "base/translate.h"
#include "pages/webshell_gui_pages.h"
#include "platform/shell_exec_xvfb_testing.h"
#include "webshell/csp.h"
#include "webshell/shell.h"

// Last, so that its macros (Status) do not meet our declarations.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\nleak:libglib-2.0\nleak:libgobject-2.0\nleak:libgio-2.0\n"
         "leak:libgtk-3\nleak:libgdk-3\nleak:libwebkit2gtk-4.1\nleak:libjavascriptcoregtk-4.1\n"
         "leak:libX11\n";
}

namespace vt::webshell {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr Size kSize{960, 640};
constexpr Size kMinimum{720, 480};

Dictionary& language() {
  static Dictionary dictionary;
  return dictionary;
}

std::string translate(std::string_view text) {
  auto found = language().find(text);
  return found == language().end() ? std::string(text) : found->second;
}

// Whether a window manager has taken the first screen of `name`.
bool window_manager_running(const std::string& name) {
  Display* display = XOpenDisplay(name.c_str());
  if (!display) return false;
  const bool owned = XGetSelectionOwner(display, XInternAtom(display, "WM_S0", False)) != 0;
  XCloseDisplay(display);
  return owned;
}

class WindowUnderWindowManager : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* var : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
      fs::path dir = temp_.path() / var;
      fs::create_directories(dir);
      setenv(var, dir.c_str(), 1);
    }
    auto& server = platform::testing_support::PrivateXServer::get();
    ASSERT_TRUE(server.running()) << "Xvfb could not be started";
    const char* openbox[] = {"openbox", "--sm-disable", nullptr};
    GError* error = nullptr;
    ASSERT_TRUE(g_spawn_async(nullptr, const_cast<char**>(openbox), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                              &window_manager_, &error))
        << (error ? error->message : "") << " (scripts/setup-deps installs openbox)";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!window_manager_running(server.display()) && std::chrono::steady_clock::now() < deadline)
      g_usleep(20000);
    ASSERT_TRUE(window_manager_running(server.display())) << "openbox did not take the screen";

    const PageSet& pages = pages::webshell_gui_pages();
    ShellConfig config;
    config.identifier = "com.varnotek.cdn.desktop.test";
    config.product_name = "Varnotek CDN";
    config.version = "0.37.0";
    config.pages = &pages;
    config.content_security_policy = page_content_security_policy(build::kCdnBase, pages.script_hashes);
    config.grants = {Grant{{"main", "fixed"}, {"app", "events", "window-queries", "window-actions"}, true}};
    config.data_dir = temp_.path() / "webview";
    router_.add_sync("report", {{"name", ArgType::String}, {"value", ArgType::Any, true}},
                     [this](const Invocation& inv) -> Result<json> {
                       reports_[inv.window + "/" + inv.args["name"].get<std::string>()] =
                           inv.args.value("value", json(nullptr));
                       return json(nullptr);
                     });
    ShellHooks hooks;
    hooks.commands = [this](Invocation inv, Responder r) { router_(std::move(inv), std::move(r)); };
    auto started = Shell::create(std::move(config), std::move(hooks));
    ASSERT_TRUE(started) << started.error().message;
    shell_ = std::move(started->shell);
    // The two presses of a double click are a double click however slowly a loaded machine
    // passes them on.
    g_object_set(gtk_settings_get_default(), "gtk-double-click-time", 5000, nullptr);
  }

  void TearDown() override {
    install_translator(nullptr);
    shell_.reset();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (window_manager_ > 0) {
      kill(window_manager_, SIGTERM);
      g_spawn_close_pid(window_manager_);
    }
  }

  WindowRecord record(const std::string& label, bool resizable) {
    WindowRecord r;
    r.label = label;
    r.page = "window.html";
    r.title = "Varnotek CDN";
    r.inner_size = kSize;
    r.min_inner_size = kMinimum;
    r.decorations = false;
    r.resizable = resizable;
    r.visible = true;
    r.centred = true;
    r.create_at_start = false;
    return r;
  }

  // Runs the main loop until `done` holds or the time is up.
  bool spin_until(const std::function<bool()>& done, int seconds = 30) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    guint tick = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return done();
  }

  // Runs xdotool with these arguments while the main loop goes on, until it exits.
  void xdotool(const std::vector<std::string>& args) {
    std::vector<const char*> argv{"xdotool"};
    for (const auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    GPid pid = 0;
    GError* error = nullptr;
    ASSERT_TRUE(g_spawn_async(nullptr, const_cast<char**>(argv.data()), nullptr,
                              static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                              nullptr, &pid, &error))
        << (error ? error->message : "");
    bool exited = false;
    g_child_watch_add(
        pid, [](GPid child, gint, gpointer done) {
          *static_cast<bool*>(done) = true;
          g_spawn_close_pid(child);
        },
        &exited);
    ASSERT_TRUE(spin_until([&] { return exited; }));
  }
  void move_pointer(int x, int y) { xdotool({"mousemove", std::to_string(x), std::to_string(y)}); }

  // Shows window `label` and waits until its page is painted and the window manager placed it.
  Window open(const std::string& label, bool resizable = true) {
    auto window = shell_->create_window(record(label, resizable));
    EXPECT_TRUE(window);
    EXPECT_TRUE(spin_until([&] {
      auto s = window->state();
      return reports_.count(label + "/painted") && s && s->visible && s->focused && s->inner_size == kSize;
    })) << "the window was not shown";
    return *window;
  }

  Rect frame_of(const Window& window) {
    auto s = window.state();
    return s ? Rect{s->inner_position, s->inner_size} : Rect{};
  }

  // The cursor the page's view shows now, and the named cursor GDK keeps for the display (the
  // frame's are those).
  static GdkCursor* view_cursor() {
    GList* all = gtk_window_list_toplevels();
    GdkCursor* cursor = nullptr;
    for (GList* item = all; item; item = item->next) {
      if (GTK_IS_DIALOG(item->data) || !gtk_widget_get_visible(GTK_WIDGET(item->data))) continue;
      GtkWidget* child = gtk_bin_get_child(GTK_BIN(item->data));
      GdkWindow* gdk = child ? gtk_widget_get_window(child) : nullptr;
      if (gdk) cursor = gdk_window_get_cursor(gdk);
    }
    g_list_free(all);
    return cursor;
  }
  static GdkCursor* named(const char* name) {
    GdkCursor* cursor = gdk_cursor_new_from_name(gdk_display_get_default(), name);
    if (cursor) g_object_unref(cursor);  // the display's cache keeps it
    return cursor;
  }

  // Presses at (x, y), moves the pointer to (tx, ty) in steps the window manager sees, and lets
  // go once `arrived` holds (or the time is up).
  void drag(int x, int y, int tx, int ty, const std::function<bool()>& arrived) {
    move_pointer(x, y);
    xdotool({"mousedown", "1"});
    for (int attempt = 0; attempt < 40 && !arrived(); ++attempt) {
      // Two positions in turn, so that each step is a motion even when the first was missed.
      move_pointer(tx + (attempt % 2), ty);
      spin_until(arrived, 1);
    }
    move_pointer(tx, ty);
    xdotool({"mouseup", "1"});
  }

  vt::testing::TempFolder temp_{"vt-webshell-wm"};
  GPid window_manager_ = 0;
  CommandRouter router_;
  std::map<std::string, json> reports_;
  std::unique_ptr<Shell> shell_;
};

TEST_F(WindowUnderWindowManager, EachEdgeAndCornerResizesTheWindowAndTheMinimumHolds) {
  Window window = open("main");
  struct Case {
    const char* grip;
    double fx, fy;  // where on the frame, as a fraction of its size
    int dx, dy;     // how far the pointer goes
    int dw, dh;     // how the size follows
    const char* cursor;
  };
  const Case cases[] = {
      {"east", 1, 0.5, 50, 0, 50, 0, "e-resize"},
      {"south", 0.5, 1, 0, 40, 0, 40, "s-resize"},
      {"west", 0, 0.5, -30, 0, 30, 0, "w-resize"},
      {"north", 0.5, 0, 0, -20, 0, 20, "n-resize"},
      {"south-east", 1, 1, 30, 30, 30, 30, "se-resize"},
      {"north-west", 0, 0, -20, -20, 20, 20, "nw-resize"},
      {"north-east", 1, 0, 20, -20, 20, 20, "ne-resize"},
      {"south-west", 0, 1, -20, 20, 20, 20, "sw-resize"},
      // Far inwards: the window stops at its minimum size.
      {"east, below the minimum", 1, 0.5, -600, 0, kMinimum.width - kSize.width, 0, "e-resize"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.grip);
    ASSERT_TRUE(window.set_inner_size(kSize));
    ASSERT_TRUE(spin_until([&] { return frame_of(window).size == kSize; }));
    const Rect before = frame_of(window);
    // Two pixels inside the frame, where the grip lies.
    const int x = before.position.x + 2 + static_cast<int>(c.fx * (before.size.width - 4));
    const int y = before.position.y + 2 + static_cast<int>(c.fy * (before.size.height - 4));
    move_pointer(x - (c.fx == 1 ? 1 : c.fx == 0 ? -1 : 0), y);
    move_pointer(x, y);
    EXPECT_TRUE(spin_until([&] { return view_cursor() == named(c.cursor); }, 10));
    const Size expected{before.size.width + c.dw, before.size.height + c.dh};
    drag(x, y, x + c.dx, y + c.dy, [&] { return frame_of(window).size == expected; });
    EXPECT_TRUE(spin_until([&] { return frame_of(window).size == expected; }, 10))
        << frame_of(window).size.width << "x" << frame_of(window).size.height;
    EXPECT_FALSE(reports_.count("main/press")) << "the press on a grip reached the page";
  }
  // Inside, the page's own cursor again.
  move_pointer(frame_of(window).position.x + 200, frame_of(window).position.y + 200);
  EXPECT_TRUE(spin_until([&] { return view_cursor() != named("e-resize"); }, 10));
}

TEST_F(WindowUnderWindowManager, AWindowThatIsNotResizableHasNoGrips) {
  Window window = open("fixed", false);
  const Rect before = frame_of(window);
  const int x = before.position.x + before.size.width - 2, y = before.position.y + before.size.height / 2;
  move_pointer(x, y);
  xdotool({"mousedown", "1"});
  // The press reaches the page: no grip took it.
  ASSERT_TRUE(spin_until([&] { return reports_.count("fixed/press") > 0; }));
  EXPECT_EQ(reports_["fixed/press"]["x"], before.size.width - 2);
  move_pointer(x + 40, y);
  xdotool({"mouseup", "1"});
  EXPECT_EQ(frame_of(window).size, kSize);
  EXPECT_NE(view_cursor(), named("e-resize"));
}

TEST_F(WindowUnderWindowManager, TitleBarDoubleClickMaximisesAndADragMovesPastTheThreshold) {
  Window window = open("main");
  const Rect before = frame_of(window);
  const int x = before.position.x + 300, y = before.position.y + 16;

  // A double press on the title bar: the first press must not start a move that eats the second.
  move_pointer(x, y);
  xdotool({"click", "--repeat", "2", "--delay", "100", "1"});
  ASSERT_TRUE(spin_until([&] { return window.state()->maximized; })) << "the double click was lost";
  const Rect maximised = frame_of(window);
  move_pointer(maximised.position.x + 300, maximised.position.y + 16);
  xdotool({"click", "--repeat", "2", "--delay", "100", "1"});
  ASSERT_TRUE(spin_until([&] { return !window.state()->maximized && frame_of(window).size == kSize; }))
      << window.state()->maximized << " " << frame_of(window).size.width << "x" << frame_of(window).size.height << " "
      << maximised.position.x << "," << maximised.position.y << " " << reports_["main/press"].dump();
  ASSERT_TRUE(spin_until([&] { return frame_of(window).position == before.position; }));

  // A press that stays within the drag threshold moves nothing; past it, the window follows
  // the pointer from where the threshold was passed.
  move_pointer(x, y);
  xdotool({"mousedown", "1"});
  move_pointer(x + 2, y + 1);
  move_pointer(x + 20, y);
  const Position expected{before.position.x + 60, before.position.y + 40};
  for (int attempt = 0; attempt < 40 && frame_of(window).position != expected; ++attempt) {
    move_pointer(x + 80, y + 40 + (attempt % 2));
    move_pointer(x + 80, y + 40);
    spin_until([&] { return frame_of(window).position == expected; }, 1);
  }
  xdotool({"mouseup", "1"});
  EXPECT_TRUE(spin_until([&] { return frame_of(window).position == expected; }, 10))
      << frame_of(window).position.x << "," << frame_of(window).position.y;
  EXPECT_EQ(frame_of(window).size, kSize);
}

TEST_F(WindowUnderWindowManager, KeysReachThePageAfterAPressOnTheTitleBar) {
  Window window = open("main");
  const Rect frame = frame_of(window);
  move_pointer(frame.position.x + 300, frame.position.y + 16);
  xdotool({"click", "1"});
  ASSERT_TRUE(spin_until([&] { return reports_.count("main/press") > 0; }));
  xdotool({"key", "ctrl+k"});
  // The page reports every key pressed, Control's own first: wait for the K.
  EXPECT_TRUE(spin_until([&] { return reports_.count("main/key") > 0 && reports_["main/key"] == "KeyK"; }))
      << "Ctrl+K did not reach the page; the last key it saw: " << reports_["main/key"];
}

// The page's dialog among the toplevels: a message dialog over `parent`.
GtkDialog* script_dialog_over(GtkWindow* parent) {
  GList* all = gtk_window_list_toplevels();
  GtkDialog* found = nullptr;
  for (GList* item = all; item; item = item->next) {
    if (GTK_IS_MESSAGE_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)) &&
        gtk_window_get_transient_for(GTK_WINDOW(item->data)) == parent)
      found = GTK_DIALOG(item->data);
  }
  g_list_free(all);
  return found;
}

std::vector<std::string> button_labels(GtkDialog* dialog) {
  std::vector<std::string> labels;
  for (gint response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_OK}) {
    GtkWidget* button = gtk_dialog_get_widget_for_response(dialog, response);
    if (button) labels.emplace_back(gtk_button_get_label(GTK_BUTTON(button)));
  }
  return labels;
}

GtkWindow* main_toplevel() {
  GList* all = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* item = all; item; item = item->next)
    if (!GTK_IS_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) found = GTK_WINDOW(item->data);
  g_list_free(all);
  return found;
}

void keep_screenshot(GtkDialog* dialog, const std::string& name) {
  const char* keep = std::getenv("VT_SCREENSHOT_DIR");
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(dialog));
  if (!keep || !gdk) return;
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk), gdk_window_get_height(gdk));
  if (!shot) return;
  gdk_pixbuf_save(shot, (fs::path(keep) / name).c_str(), "png", nullptr, nullptr);
  g_object_unref(shot);
}

TEST_F(WindowUnderWindowManager, AlertsAndQuestionsAreTheApplicationsDialogsInItsLanguage) {
  Window window = open("main");
  GtkWindow* parent = main_toplevel();
  ASSERT_NE(parent, nullptr);
  ASSERT_TRUE(window.set_title("Varnotek CDN — Обзор"));

  struct Case {
    const char* lang;  // "" for Russian, the texts as written
    const char* kind;
    gint response;
    std::vector<std::string> buttons;
    json answer;
  };
  const Case cases[] = {
      {"", "alert", GTK_RESPONSE_OK, {"ОК"}, "closed"},
      {"", "confirm", GTK_RESPONSE_OK, {"Отмена", "ОК"}, true},
      {"en", "alert", GTK_RESPONSE_OK, {"OK"}, "closed"},
      {"en", "confirm", GTK_RESPONSE_CANCEL, {"Cancel", "OK"}, false},
      // Closed by Escape or the window manager: the question was not accepted.
      {"de", "confirm", GTK_RESPONSE_DELETE_EVENT, {"Abbrechen", "OK"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + " " + c.kind);
    language().clear();
    if (*c.lang) {
      std::ifstream file(fs::path(VT_I18N_DIR) / (std::string(c.lang) + ".json"), std::ios::binary);
      std::stringstream text;
      text << file.rdbuf();
      language() = parse_dictionary(text.str());
      ASSERT_FALSE(language().empty());
    }
    install_translator(&translate);
    reports_.erase("main/answer");
    shell_->emit_to("main", "ask", json{{"kind", c.kind}, {"text", "Выйти из аккаунта?"}});
    GtkDialog* dialog = nullptr;
    ASSERT_TRUE(spin_until([&] { return (dialog = script_dialog_over(parent)) != nullptr; }));
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Varnotek CDN — Обзор");
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
    EXPECT_EQ(button_labels(dialog), c.buttons);
    gchar* text = nullptr;
    g_object_get(dialog, "text", &text, nullptr);
    EXPECT_STREQ(text, "Выйти из аккаунта?");
    g_free(text);
    if (std::getenv("VT_SCREENSHOT_DIR")) {
      bool drawn = false;
      const gulong watch = g_signal_connect_after(dialog, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer flag) {
                                                    *static_cast<bool*>(flag) = true;
                                                    return FALSE;
                                                  }),
                                                  &drawn);
      gtk_widget_queue_draw(GTK_WIDGET(dialog));
      spin_until([&] { return drawn && gtk_widget_get_mapped(GTK_WIDGET(dialog)); }, 10);
      g_signal_handler_disconnect(dialog, watch);
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
    }
    keep_screenshot(dialog, std::string("script-dialog-") + (*c.lang ? c.lang : "ru") + "-" + c.kind + ".png");
    gtk_dialog_response(dialog, c.response);
    ASSERT_TRUE(spin_until([&] { return reports_.count("main/answer") > 0; }));
    EXPECT_EQ(reports_["main/answer"], c.answer);
  }
}

// The colour of the screen's pixel at (x, y), as 0xRRGGBB.
unsigned long screen_pixel(Display* display, int x, int y) {
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return 0;
  const unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffff;
  XDestroyImage(image);
  return pixel;
}

TEST_F(WindowUnderWindowManager, AMaximisedWindowShownAgainDrawsNoFrameOfItsOldSize) {
  constexpr unsigned long kPage = 0x1d4ed8;  // the test page's background
  Window window = open("main");
  ASSERT_TRUE(window.toggle_maximize());
  ASSERT_TRUE(spin_until([&] { return window.state()->maximized && frame_of(window).size.width > kSize.width; }));
  const Rect maximised = frame_of(window);
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  ASSERT_TRUE(spin_until([&] {
    return screen_pixel(display, maximised.position.x + maximised.size.width - 20,
                        maximised.position.y + maximised.size.height - 20) == kPage;
  })) << "the maximised page was not painted";

  ASSERT_TRUE(window.hide());
  ASSERT_TRUE(spin_until([&] { return !window.state()->visible; }));
  // Long enough hidden for the view to drop what it painted, as in the tray.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  spin_until([&] { return std::chrono::steady_clock::now() > until; }, 5);

  // Brought back as the tray does it. From then on, a look at the screen after each step of the
  // main loop: a point inside the old size and one outside it show the page together, never
  // the first alone.
  ASSERT_TRUE(window.show());
  ASSERT_TRUE(window.unminimize());
  ASSERT_TRUE(window.focus());
  const int inside_x = maximised.position.x + 100, inside_y = maximised.position.y + 300;
  const int outside_x = maximised.position.x + maximised.size.width - 20;
  const int outside_y = maximised.position.y + maximised.size.height - 20;
  int stale = 0, looks = 0;
  const bool painted = spin_until([&] {
    XSync(display, False);
    const bool inside = screen_pixel(display, inside_x, inside_y) == kPage;
    const bool outside = screen_pixel(display, outside_x, outside_y) == kPage;
    ++looks;
    if (inside && !outside) ++stale;
    return inside && outside;
  });
  XCloseDisplay(display);
  EXPECT_TRUE(painted) << "the page never filled the maximised window";
  EXPECT_TRUE(window.state()->maximized);
  EXPECT_EQ(stale, 0) << "of " << looks << " looks, " << stale << " showed the page at its old size";
}

}  // namespace
}  // namespace vt::webshell
