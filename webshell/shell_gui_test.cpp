// The shell on a real display (Xvfb in CI): windows, the bridge, events, the policy, navigation
// and a snapshot. Each test runs in its own process, so GTK starts once per test.
#include <cairo.h>
#include <glib.h>
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

#include "base/build_settings.h"
#include "pages/webshell_gui_pages.h"
#include "webshell/csp.h"
#include "webshell/shell.h"
#include "webshell/testdata/temp_dir.h"

// One-time caches of the system libraries that a web view loads, which they never free. The
// same list as cmake/lsan.supp, given here too because that file does not reach tests that
// are discovered from the executable (their ENVIRONMENT keeps only its first entry).
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer looks this hook up by its C name. Each newline-ended `leak:` entry drops leaks
  // whose stack has a matching module, function or source name, so a new library needs its own
  // complete entry.
  return "leak:libfontconfig\nleak:libglib-2.0\nleak:libgobject-2.0\nleak:libgio-2.0\n"
         "leak:libgtk-3\nleak:libgdk-3\nleak:libwebkit2gtk-4.1\nleak:libjavascriptcoregtk-4.1\n";
}

namespace vt::webshell {
namespace {

using nlohmann::json;

// The title equals the label, which lets toplevel_titled() find the GTK window by label. The
// 480x320 size is also what the bridge test expects the page to read back.
WindowRecord page_window(const std::string& label, const std::string& page) {
  WindowRecord r;
  r.label = label;
  r.page = page;
  r.title = label;
  r.inner_size = {480, 320};
  r.visible = true;
  r.create_at_start = false;
  return r;
}

// Encodes a blank image in memory. Cairo hands the PNG over in several pieces, so the callback
// appends each one to the string passed as its closure.
std::string tiny_png(int width, int height) {
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  std::string png;
  cairo_surface_write_to_png_stream(
      image,
      [](void* closure, const unsigned char* bytes, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(bytes), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  cairo_surface_destroy(image);
  return png;
}

// Starts a real shell whose hooks write into the fixture's members. Nothing calls run(): a test
// creates a window, turns the main loop with spin_until() until the page has called `report` or
// the window has changed, then checks what was stored.
class ShellOnDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip leaves SetUp() before a shell exists and the test body does not run, but TearDown()
    // still does, so it has to cope with a null shell_.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: run under xvfb-run (scripts/test does)";
    // Everything WebKit and GTK keep goes into this test's own folder.
    for (const char* var : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
      std::filesystem::path dir = temp_.path() / var;
      std::filesystem::create_directories(dir);
      // Has to happen before the libraries first ask for these folders, since GLib remembers its
      // answer. The final 1 replaces values inherited from the caller.
      setenv(var, dir.c_str(), 1);
    }
    const PageSet& pages = pages::webshell_gui_pages();
    ShellConfig config;
    config.identifier = "com.varnotek.cdn.desktop.test";
    config.product_name = "Varnotek CDN";
    config.version = "0.37.0";
    config.pages = &pages;
    config.content_security_policy =
        page_content_security_policy(build::kCdnBase, pages.script_hashes);
    // The label `outsider` is left out on purpose: the event test opens a window under that name
    // and expects its listen call to be refused.
    config.grants = {Grant{{"main", "bridge", "events-a", "events-b", "csp", "nav"},
                           {"app", "events", "window-queries", "window-actions"},
                           true}};
    config.data_dir = temp_.path() / "webview";
    // Held in the configuration but not created at start, so tests fetch it with
    // window_record("main") and create it themselves. It begins hidden, which lets a test check
    // the state before and after show().
    WindowRecord main;
    main.label = "main";
    main.page = "index.html";
    main.title = "Varnotek CDN";
    main.inner_size = {960, 640};
    main.min_inner_size = Size{720, 480};
    main.decorations = false;
    main.visible = false;
    main.create_at_start = false;
    config.windows = {main};

    // The pages' way of handing results to the test. Keys are window label, slash, report name,
    // such as "bridge/echo"; a missing value is stored as null and a repeated name overwrites the
    // earlier report.
    router_.add_sync("report", {{"name", ArgType::String}, {"value", ArgType::Any, true}},
                     [this](const Invocation& inv) -> Result<json> {
                       reports_[inv.window + "/" + inv.args["name"].get<std::string>()] =
                           inv.args.value("value", json(nullptr));
                       return json(nullptr);
                     });
    // `window` and `origin` are taken from the invocation rather than the arguments, so the reply
    // shows which caller the command was told about. Without `n` the reply carries 0.
    router_.add_sync("echo", {{"text", ArgType::String}, {"n", ArgType::Integer, true}},
                     [](const Invocation& inv) -> Result<json> {
                       return json{{"text", inv.args["text"]}, {"n", inv.args.value("n", 0)},
                                   {"window", inv.window}, {"origin", inv.origin}};
                     });
    router_.add_sync("fail", {}, [](const Invocation&) -> Result<json> {
      return fail("Сервер ответил кодом 503", FailureKind::Network);
    });
    router_.add_sync("bytes", {}, [](const Invocation& inv) -> Result<json> {
      bool intact = inv.raw && inv.body.size() == 1000;
      // Byte i must be i*7 modulo 256: byte 36 is 252 and byte 37 is 259 - 256 = 3. The pattern
      // holds zeros and values above 127, so cutting at a zero or re-encoding as text would show.
      // The cast matters where char is signed, as 252 would otherwise compare as -4.
      for (size_t i = 0; intact && i < inv.body.size(); ++i) {
        intact = static_cast<unsigned char>(inv.body[i]) == ((i * 7) & 255);
      }
      return json{{"size", inv.body.size()}, {"intact", intact}};
    });
    // Returns before there is an answer; the copied responder resolves the call from another
    // thread, which nothing joins.
    router_.add("later", {}, [](const Invocation&, Responder responder) {
      std::thread([responder] { responder.resolve("from a worker thread"); }).detach();
    });

    ShellHooks hooks;
    hooks.schemes["shot"] = [this](const std::string& path) -> Result<SchemeResource> {
      // Recorded before the path is checked, so refused requests are listed too. Paths arrive with
      // their leading slash.
      scheme_paths_.push_back(path);
      if (path != "/last.png") return fail("Снимка нет", FailureKind::NotFound);
      return SchemeResource{tiny_png(3, 2), "image/png"};
    };
    hooks.commands = [this](Invocation inv, Responder r) { router_(std::move(inv), std::move(r)); };
    hooks.window_events = [this](const WindowEvent& e) {
      window_events_.push_back(e);
      // close_answer_ is read at each request, so a test can refuse one close and allow the next
      // on the same window.
      return e.kind == WindowEventKind::CloseRequested ? close_answer_ : WindowEventResult::Default;
    };
    // No single-instance setup is passed, so a successful result holds a shell and is not a
    // forwarded launch.
    auto started = Shell::create(std::move(config), std::move(hooks));
    ASSERT_TRUE(started) << started.error().message;
    shell_ = std::move(started->shell);
  }

  void TearDown() override {
    // The shell goes first, while the router and the containers its hooks point to still exist.
    // The loop after it handles whatever is ready and stops without waiting for more.
    shell_.reset();
    // Let WebKit finish with its processes before the folder goes.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  // Runs the main loop until `done` holds or the time is up (pages load at their own pace).
  bool spin_until(const std::function<bool()>& done, int seconds = 60) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The blocking iteration below sleeps until some source is ready. This timer wakes it about
    // every 20 ms, so the condition and the deadline are looked at even when nothing else happens.
    guint tick = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    // The callback asks to continue each time, so without the removal every call would leave one
    // more timer in the main context.
    g_source_remove(tick);
    // Asked once more, so a condition that became true during the last iteration counts even if
    // the deadline has passed.
    return done();
  }

  bool has_report(const std::string& key) { return reports_.count(key) > 0; }
  int count_events(WindowEventKind kind) {
    return static_cast<int>(std::count_if(window_events_.begin(), window_events_.end(),
                                          [&](const WindowEvent& e) { return e.kind == kind; }));
  }

  // Members are destroyed in reverse order: shell_, declared last, goes before the state its hooks
  // use, and the folder goes after everything else.
  testing::TempDir temp_;
  CommandRouter router_;
  std::map<std::string, json> reports_;
  std::vector<WindowEvent> window_events_;
  std::vector<std::string> scheme_paths_;
  WindowEventResult close_answer_ = WindowEventResult::Default;
  std::unique_ptr<Shell> shell_;
};

TEST_F(ShellOnDisplay, MainWindowShownCentredAtItsSizeAndNotBelowItsMinimum) {
  auto window = shell_->create_window(*shell_->window_record("main"));
  ASSERT_TRUE(window);
  ASSERT_TRUE(spin_until([&] { return true; }, 1));
  EXPECT_FALSE(window->state()->visible);

  ASSERT_TRUE(window->show());
  // Showing, sizing and placing take effect through the main loop, so all are awaited together.
  // The x > 0 condition needs a monitor wider than the window: at 1280 pixels, x becomes (1280 -
  // 960) / 2 = 160, at 960 it would stay 0.
  ASSERT_TRUE(spin_until([&] {
    auto s = window->state();
    return s && s->visible && s->inner_size == Size{960, 640} && s->outer_position.x > 0;
  }));
  auto monitor = window->current_monitor();
  ASSERT_TRUE(monitor);
  const WindowState shown = *window->state();
  // The record gives logical pixels and the state physical ones, so the equal numbers hold at
  // scale 1.
  EXPECT_EQ(shown.inner_size, (Size{960, 640}));
  EXPECT_FALSE(shown.decorated);
  EXPECT_EQ(shown.outer_position.x,
            monitor->area.position.x + (monitor->area.size.width - 960) / 2);
  EXPECT_EQ(shown.outer_position.y,
            monitor->area.position.y + (monitor->area.size.height - 640) / 2);

  // Asks for less than the 720x480 minimum in both directions. The wait ends at any change of
  // size, so a window that really shrank to 600x400 is caught by the comparison below.
  ASSERT_TRUE(window->set_inner_size({600, 400}));
  spin_until([&] { return window->state()->inner_size != Size{960, 640}; }, 3);
  const Size shrunk = window->state()->inner_size;
  EXPECT_EQ(shrunk, (Size{720, 480}));

  ASSERT_TRUE(window->set_inner_size({1100, 700}));
  EXPECT_TRUE(spin_until([&] { return window->state()->inner_size == Size{1100, 700}; }));

  ASSERT_TRUE(window->hide());
  EXPECT_FALSE(window->state()->visible);
  EXPECT_FALSE(shell_->monitors().empty());
  EXPECT_TRUE(shell_->cursor_position());
}

// Returns a borrowed pointer, valid only while the window lives, or null when no title matches. If
// several windows share the title, the last in the list wins.
GtkWindow* toplevel_titled(const std::string& title) {
  GList* all = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* item = all; item; item = item->next) {
    // The title is null for a window that never got one, hence the check before comparing.
    const char* t = gtk_window_get_title(GTK_WINDOW(item->data));
    if (t && title == t) found = GTK_WINDOW(item->data);
  }
  // Frees the list cells only; the windows in it belong to GTK.
  g_list_free(all);
  return found;
}

TEST_F(ShellOnDisplay, UsersCloseReachesTheProgramWhichMayKeepTheWindow) {
  close_answer_ = WindowEventResult::PreventDefault;
  auto window = shell_->create_window(page_window("main", "index.html"));
  ASSERT_TRUE(window);
  // Besides making sure the window is up, this wait brings the Focused event that is counted at
  // the end.
  ASSERT_TRUE(spin_until([&] { return window->state()->focused; }));
  GtkWindow* gtk = toplevel_titled("main");
  ASSERT_NE(gtk, nullptr);

  gtk_window_close(gtk);  // as the window manager's close button does
  ASSERT_TRUE(spin_until([&] { return count_events(WindowEventKind::CloseRequested) == 1; }));
  EXPECT_TRUE(shell_->window("main").has_value());

  close_answer_ = WindowEventResult::Default;
  // The pointer is still good because the first close was prevented. After this one is accepted it
  // must not be used again.
  gtk_window_close(gtk);
  ASSERT_TRUE(spin_until([&] { return !shell_->window("main").has_value(); }));
  // One prevented request plus one accepted.
  EXPECT_EQ(count_events(WindowEventKind::CloseRequested), 2);
  EXPECT_GE(count_events(WindowEventKind::Focused), 1);
  EXPECT_EQ(count_events(WindowEventKind::Destroyed), 1);
  // The Window object holds a label rather than the GTK window, so it can outlive it and answers
  // with a failure.
  EXPECT_EQ(window->show().error().kind, FailureKind::NotFound);
}

TEST_F(ShellOnDisplay, InvokeRoundTripsRejectionsAndRawBytes) {
  ASSERT_TRUE(shell_->create_window(page_window("bridge", "bridge.html")));
  // The reports below are read without further waiting, so the page has to send `done` after all
  // of them.
  ASSERT_TRUE(spin_until([&] { return has_report("bridge/done"); })) << reports_.size();

  EXPECT_EQ(reports_["bridge/echo"],
            (json{{"resolved",
                   {{"text", "привет"}, {"n", 5}, {"window", "bridge"}, {"origin", "app://localhost"}}}}));
  EXPECT_EQ(reports_["bridge/fail"], (json{{"rejected", "Сервер ответил кодом 503"}}));
  EXPECT_EQ(reports_["bridge/unknown"], (json{{"rejected", "Команда no_such_command не найдена"}}));
  // Falls back to an empty string when the call was resolved instead, so the search below fails
  // and prints what it had.
  const std::string wrong = reports_["bridge/wrong-type"].value("rejected", "");
  EXPECT_NE(wrong.find("аргумент text должен быть: строка"), std::string::npos) << wrong;
  const std::string missing = reports_["bridge/missing"].value("rejected", "");
  EXPECT_NE(missing.find("не хватает аргумента text"), std::string::npos) << missing;
  EXPECT_EQ(reports_["bridge/bytes"], (json{{"resolved", {{"size", 1000}, {"intact", true}}}}));
  EXPECT_EQ(reports_["bridge/later"], (json{{"resolved", "from a worker thread"}}));
  // The refusal has to name the operation that was not permitted.
  const std::string hide = reports_["bridge/hide"].value("rejected", "");
  EXPECT_NE(hide.find("window:hide"), std::string::npos) << hide;
  EXPECT_EQ(reports_["bridge/size"], (json{{"resolved", {{"width", 480}, {"height", 320}}}}));
  EXPECT_TRUE(reports_["bridge/clipboard"].contains("rejected"));
  // Slashes stay as separators, while a space becomes %20 and non-ASCII letters become their
  // percent-encoded UTF-8 bytes.
  EXPECT_EQ(reports_["bridge/convert"], "shot://localhost/%D0%BF%D0%B0%D0%BF%D0%BA%D0%B0/last%20shot.png");
}

TEST_F(ShellOnDisplay, EventReachesOnlyItsTargetWindowAsAJsonValue) {
  ASSERT_TRUE(shell_->create_window(page_window("events-a", "events.html")));
  ASSERT_TRUE(shell_->create_window(page_window("events-b", "events.html")));
  ASSERT_TRUE(shell_->create_window(page_window("outsider", "events.html")));
  // Both listeners must be registered before anything is emitted, or the ping could be missed.
  ASSERT_TRUE(spin_until([&] {
    return has_report("events-a/ready") && has_report("events-b/ready") &&
           has_report("outsider/listen-refused");
  }));
  // Text that would break out of a script if it were spliced into one.
  const json payload = {{"text", "</script><script>alert(1)</script>\"');"}, {"n", 1}};
  // Emits from a second thread on purpose. The join makes sure `ping` is handed over before `done`
  // is sent.
  std::thread([&] { shell_->emit_to("events-a", "ping", payload); }).join();
  shell_->emit("done", nullptr);
  ASSERT_TRUE(spin_until([&] { return has_report("events-a/pings") && has_report("events-b/pings"); }));
  EXPECT_EQ(reports_["events-a/pings"], json::array({payload}));
  // An empty array, unlike a missing report, shows that this window did answer `done` yet received
  // no ping.
  EXPECT_EQ(reports_["events-b/pings"], json::array());
  EXPECT_FALSE(has_report("outsider/pings"));
  EXPECT_NE(reports_["outsider/listen-refused"].get<std::string>().find("event:listen"),
            std::string::npos);
}

TEST_F(ShellOnDisplay, AFrameGetsNoBridgeAndItsDirectMessagesAreRefused) {
  ASSERT_TRUE(shell_->create_window(page_window("bridge", "frame.html")));
  ASSERT_TRUE(spin_until([&] { return has_report("bridge/frame"); }));
  const json& seen = reports_["bridge/frame"];
  EXPECT_EQ(seen["hasShell"], false) << seen;
  // The frame does reach the channel itself; the shell answers it with a refusal.
  ASSERT_TRUE(seen.contains("reply")) << seen;
  // The default of true makes a reply without an `ok` field fail the check.
  EXPECT_EQ(seen["reply"].value("ok", true), false) << seen;
  // A call let through from the frame would be stored under its window's label, hence this key.
  EXPECT_FALSE(has_report("bridge/from-frame"));
}

TEST_F(ShellOnDisplay, PolicyBlocksStyleAttributeAndInlineScript) {
  ASSERT_TRUE(shell_->create_window(page_window("csp", "csp.html")));
  ASSERT_TRUE(spin_until([&] { return has_report("csp/csp"); }));
  const json& seen = reports_["csp/csp"];
  EXPECT_EQ(seen["styled"], seen["plain"]) << seen;
  // Guards against both elements being red, which the equality above would accept.
  EXPECT_NE(seen["styled"], "rgb(255, 0, 0)") << seen;
  EXPECT_EQ(seen["inlineRan"], false) << seen;
}

TEST_F(ShellOnDisplay, ProgramSchemeServesImagesThePolicyAllows) {
  ASSERT_TRUE(shell_->create_window(page_window("csp", "shot.html")));
  ASSERT_TRUE(spin_until([&] { return has_report("csp/shot"); }));
  // "3x2" is the size given to tiny_png(); the handler's failure for another path reaches the page
  // as an image error.
  EXPECT_EQ(reports_["csp/shot"], (json{{"last", "3x2"}, {"missing", "error"}}));
  EXPECT_NE(std::find(scheme_paths_.begin(), scheme_paths_.end(), "/last.png"), scheme_paths_.end());
}

TEST_F(ShellOnDisplay, NavigationAwayAndNewWindowsAreRefused) {
  ASSERT_TRUE(shell_->create_window(page_window("nav", "nav.html")));
  ASSERT_TRUE(spin_until([&] { return has_report("nav/nav"); }));
  EXPECT_EQ(reports_["nav/nav"], (json{{"href", "app://localhost/nav.html"}, {"opened", false}}));
  // A window opened by the page would appear as a second label.
  EXPECT_EQ(shell_->window_labels(), std::vector<std::string>{"nav"});
}

// The colour of one pixel of a PNG (R, G, B), or nothing if it cannot be read.
std::optional<std::array<int, 3>> pixel_of(const std::string& png, int x, int y, Size* size) {
  // Cairo pulls the PNG in pieces of its own choosing, so the position has to be kept between
  // calls.
  struct Reader {
    const std::string* bytes;
    size_t at = 0;
  } reader{&png};
  cairo_surface_t* image = cairo_image_surface_create_from_png_stream(
      [](void* closure, unsigned char* out, unsigned int length) {
        auto* r = static_cast<Reader*>(closure);
        // Running out of data turns the surface into an error surface. A truncated or empty PNG
        // thus ends as an empty result, with `size` untouched.
        if (r->at + length > r->bytes->size()) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(out, r->bytes->data() + r->at, length);
        r->at += length;
        return CAIRO_STATUS_SUCCESS;
      },
      &reader);
  std::optional<std::array<int, 3>> rgb;
  if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
    *size = {cairo_image_surface_get_width(image), cairo_image_surface_get_height(image)};
    // Only the upper bounds are checked; callers must pass coordinates of zero or more.
    if (x < size->width && y < size->height) {
      cairo_surface_flush(image);
      // Rows are a stride apart, which may exceed width * 4. For x = 900 the pixel starts 3600
      // bytes into its row.
      const unsigned char* p =
          cairo_image_surface_get_data(image) + y * cairo_image_surface_get_stride(image) + x * 4;
      // This byte order holds on little-endian machines. Colours are premultiplied by alpha, so
      // they are exact for opaque pixels only.
      rgb = std::array<int, 3>{p[2], p[1], p[0]};  // stored as B G R A
    }
  }
  cairo_surface_destroy(image);
  return rgb;
}

TEST_F(ShellOnDisplay, SnapshotOfTheMainWindowShowsThePage) {
  auto window = shell_->create_window(*shell_->window_record("main"));
  ASSERT_TRUE(window);
  ASSERT_TRUE(window->show());
  ASSERT_TRUE(spin_until([&] { return has_report("main/painted"); }));

  // Shared with the callback, which WebKit may still call while the shell goes away.
  auto shot = std::make_shared<std::optional<Result<std::string>>>();
  std::string png;
  // A snapshot may fail, so up to five are tried; a failed one leaves `png` empty and the loop
  // goes on.
  for (int attempt = 0; attempt < 5 && png.empty(); ++attempt) {
    // Clears the previous attempt's result, otherwise the wait below would end at once on the old
    // one.
    shot->reset();
    window->snapshot([shot](Result<std::string> r) { *shot = std::move(r); });
    ASSERT_TRUE(spin_until([&] { return shot->has_value(); }));
    if (shot->value()) png = shot->value().value();
  }
  ASSERT_FALSE(png.empty()) << shot->value().error().message;
  Size size;
  // Both points lie inside the 960x640 image: this one near the lower right, the next 10 pixels
  // from the top, within the title bar.
  auto body = pixel_of(png, 900, 600, &size);
  auto bar = pixel_of(png, 900, 10, &size);
  EXPECT_EQ(size, (Size{960, 640}));
  // The body and the title bar carry the colours of the page set's style sheet.
  EXPECT_EQ(body, (std::array<int, 3>{29, 78, 216}));
  EXPECT_EQ(bar, (std::array<int, 3>{15, 23, 42}));
  // Optional: keeps the picture for a person to look at. The folder must already exist, and a
  // failed write does not fail the test.
  if (const char* keep = std::getenv("VT_SCREENSHOT_DIR")) {
    std::ofstream(std::filesystem::path(keep) / "webshell-main.png", std::ios::binary) << png;
  }
}

}  // namespace
}  // namespace vt::webshell
