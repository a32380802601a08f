// Screenshots, clipboard uploads and QR codes as a user gets them from the running client: a
// window manager (openbox), a tint2 panel, the notification service and the development service
// around it, the hotkeys pressed with xdotool, the overlay dragged across with the mouse, the
// uploaded picture fetched back by its link and compared with what was painted on the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devservice/service.h"
#include "platform/png_codec.h"
#include "tests/e2e/sync_folder_e2e_fixture.h"
// Xlib last: its macros (Status, None, Bool) would rename what our headers declare.
#include "tests/e2e/x_screen.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace vt::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kSyncWait = 180s;
constexpr const char* kShotKeys = "ctrl+shift+1";
constexpr const char* kClipKeys = "ctrl+shift+2";

// What the test paints on the root window: every pixel's colour follows from its place, so a
// picture cut out of the screen tells where it was cut.
std::uint32_t painted(int x, int y) {
  const std::uint32_t r = static_cast<std::uint32_t>(x * 7) & 0xff;
  const std::uint32_t g = static_cast<std::uint32_t>(y * 5) & 0xff;
  const std::uint32_t b = static_cast<std::uint32_t>((x + y) * 3) & 0xff;
  return (r << 16) | (g << 8) | b;
}

// Offers a picture and a text on the clipboard at once, as a browser's "copy image" does, which
// xclip cannot: one target per run.
class PictureAndTextOwner {
 public:
  PictureAndTextOwner(std::string png, std::string text) : png_(std::move(png)), text_(std::move(text)) {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
    XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
    XSync(display_, False);
    serving_ = std::thread([this] { serve(); });
  }
  ~PictureAndTextOwner() {
    stop_ = true;
    if (serving_.joinable()) serving_.join();
    if (display_) XCloseDisplay(display_);
  }
  // Asked on the caller's own connection: Xlib's connections serve one thread each.
  bool owns(Display* other) const {
    return display_ && XGetSelectionOwner(other, XInternAtom(other, "CLIPBOARD", False)) == window_;
  }

 private:
  void serve() {
    while (!stop_) {
      while (XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == SelectionRequest) answer(event.xselectionrequest);
      }
      std::this_thread::sleep_for(10ms);
    }
  }

  void answer(const XSelectionRequestEvent& request) {
    const Atom targets = XInternAtom(display_, "TARGETS", False);
    const Atom png = XInternAtom(display_, "image/png", False);
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    Atom property = request.property ? request.property : request.target;
    if (request.target == targets) {
      const Atom offered[] = {targets, png, utf8};
      XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(offered), 3);
    } else if (request.target == png || request.target == utf8) {
      const std::string& bytes = request.target == png ? png_ : text_;
      XChangeProperty(display_, request.requestor, property, request.target, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    } else {
      property = 0;
    }
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.property = property;
    reply.xselection.time = request.time;
    XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
    XFlush(display_);
  }

  std::string png_, text_;
  Display* display_ = nullptr;
  Window window_ = 0;
  Atom clipboard_ = 0;
  std::atomic<bool> stop_{false};
  std::thread serving_;
};

class ShotE2e : public SyncFolderE2e {
 protected:
  void SetUp() override {
    SyncFolderE2e::SetUp();
    if (HasFatalFailure()) return;
    x = XOpenDisplay(nullptr);
    ASSERT_TRUE(x);
    desktop.start_helper({"openbox", "--sm-disable"});
    ASSERT_TRUE(Desktop::wait_until(
        [&] { return XGetSelectionOwner(x, XInternAtom(x, "WM_S0", False)) != 0; }))
        << "openbox did not take the screen (scripts/setup-deps installs it)";
    ASSERT_TRUE(desktop.start_tray_host());
    ASSERT_TRUE(Desktop::wait_until([&] { return notifications.ready(); }));
    screen = *desktop.screen();
    paint_root();
  }

  void TearDown() override {
    SyncFolderE2e::TearDown();
    if (x) XCloseDisplay(x);
  }

  void paint_root() {
    const Window root = DefaultRootWindow(x);
    const int depth = DefaultDepth(x, DefaultScreen(x));
    Pixmap pixmap = XCreatePixmap(x, root, screen.width, screen.height, depth);
    XImage* image = XGetImage(x, pixmap, 0, 0, screen.width, screen.height, AllPlanes, ZPixmap);
    ASSERT_TRUE(image);
    for (int row = 0; row < screen.height; ++row)
      for (int column = 0; column < screen.width; ++column) XPutPixel(image, column, row, painted(column, row));
    GC gc = XCreateGC(x, pixmap, 0, nullptr);
    XPutImage(x, pixmap, gc, image, 0, 0, 0, 0, screen.width, screen.height);
    XFreeGC(x, gc);
    XDestroyImage(image);
    XSetWindowBackgroundPixmap(x, root, pixmap);
    XClearWindow(x, root);
    XFreePixmap(x, pixmap);
    XSync(x, False);
  }

  // The demo account's client, started as at log-in (no window) with the quick uploads' keys.
  void start_client(bool quick, const std::vector<std::string>& environment = {}) {
    auto key = service->state().issue_key(account, "Рабочий ноутбук", devservice::KeyKind::Plain);
    ASSERT_TRUE(key && store_keys({"default"}, *key));
    write_account_settings(20, std::string(R"(, "shot_hotkey": "Ctrl+Shift+1", "clip_hotkey": "Ctrl+Shift+2", )") +
                                   R"("shot_quick": )" + (quick ? "true" : "false"));
    std::vector<std::string> env{"WEBKIT_DISABLE_COMPOSITING_MODE=1"};
    env.insert(env.end(), environment.begin(), environment.end());
    // The private X server is the session, whatever desktop the test is started from.
    if (std::none_of(env.begin(), env.end(), [](const std::string& e) { return e.rfind("XDG_SESSION_TYPE=", 0) == 0; }))
      env.push_back("XDG_SESSION_TYPE=x11");
    client = desktop.start({"--autostart"}, env);
    ASSERT_TRUE(Desktop::wait_until([&] { return desktop.tray_icons() == 1; })) << desktop.stderr_of(client);
  }

  void wait_for_sync() {
    ASSERT_TRUE(checked("the demo tree shows in the folder",
                        Desktop::wait_until([&] { return fs::exists(local("demo-site/docs/readme.md")); }, kSyncWait)))
        << desktop.stderr_of(client);
  }

  // The overlay: the one window of the client that covers the whole monitor.
  std::optional<Window> overlay() const {
    std::optional<Window> found;
    testing::walk_windows(x, DefaultRootWindow(x), 0, [&](Window w, int depth) {
      if (found || depth < 1 || depth > 2) return;
      char* name = nullptr;
      if (!XFetchName(x, w, &name) || !name) return;
      const bool ours = std::string(name) == kTitle;
      XFree(name);
      XWindowAttributes a{};
      if (ours && XGetWindowAttributes(x, w, &a) && a.map_state == IsViewable && a.width == screen.width &&
          a.height == screen.height)
        found = w;
    });
    return found;
  }

  bool press_keys(const char* keys) { return desktop.run({"xdotool", "key", keys}) == 0; }

  bool overlay_shown() {
    return Desktop::wait_until([&] { return overlay().has_value(); }, 30s);
  }

  // The top-level window (a child of the root: openbox's frame) that holds `w`.
  Window top_level(Window w) const {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    while (XQueryTree(x, w, &root, &parent, &children, &count)) {
      if (children) XFree(children);
      if (parent == root) return w;
      w = parent;
    }
    return w;
  }

  // The root's children from the bottom of the stack to its top.
  std::vector<Window> stacking() const {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> out;
    if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) return out;
    out.assign(children, children + count);
    if (children) XFree(children);
    return out;
  }

  // tint2's panel, known by its class.
  std::optional<Window> panel() const {
    std::optional<Window> found;
    testing::walk_windows(x, DefaultRootWindow(x), 0, [&](Window w, int depth) {
      if (found || depth < 1 || depth > 2) return;
      XClassHint hint{};
      if (!XGetClassHint(x, w, &hint)) return;
      if (hint.res_name && std::string(hint.res_name) == "tint2") found = w;
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
    });
    return found;
  }

  // The screen's pixels in a rectangle, as 0xRRGGBB.
  std::vector<std::uint32_t> screen_pixels(int left, int top, int width, int height) const {
    std::vector<std::uint32_t> out;
    XImage* image = XGetImage(x, DefaultRootWindow(x), left, top, width, height, AllPlanes, ZPixmap);
    if (!image) return out;
    for (int row = 0; row < height; ++row)
      for (int column = 0; column < width; ++column)
        out.push_back(static_cast<std::uint32_t>(XGetPixel(image, column, row) & 0xffffff));
    XDestroyImage(image);
    return out;
  }

  static std::size_t distinct(std::vector<std::uint32_t> pixels) {
    std::sort(pixels.begin(), pixels.end());
    return static_cast<std::size_t>(std::unique(pixels.begin(), pixels.end()) - pixels.begin());
  }

  // Files of the demo account in any domain's folder whose stored name starts with `prefix`.
  std::vector<devservice::FileRecord> stored(const std::string& folder, const std::string& prefix) {
    std::vector<devservice::FileRecord> out;
    for (const auto& record : service->files().changes(account, std::nullopt, 100000).records) {
      if (record.state == devservice::FileState::Live &&
          record.place.folder == folder && record.place.stored_name.rfind(prefix, 0) == 0)
        out.push_back(record);
    }
    return out;
  }

  // What a link of the clipboard serves, fetched as a browser would fetch it.
  std::string fetch(const std::string& link) {
    const std::string base = service->cdn_base();
    if (link.rfind(base, 0) != 0) return {};
    std::string body;
    if (desktop.run({"curl", "-sS", "-f", service->served_cdn_base() + link.substr(base.size())}, &body) != 0) return {};
    return body;
  }

  bool noticed(const std::string& title) const {
    for (const auto& notice : notifications.notices())
      if (notice.title == title) return true;
    return false;
  }

  std::string notices_text() const {
    std::string out;
    for (const auto& notice : notifications.notices()) out += notice.title + " | " + notice.body + "\n";
    return out;
  }

  // A press, a move and a release of the left button, as a person drags.
  void drag(int from_x, int from_y, int to_x, int to_y) {
    desktop.run({"xdotool", "mousemove", std::to_string(from_x), std::to_string(from_y), "mousedown", "1"});
    desktop.run({"xdotool", "mousemove", std::to_string((from_x + to_x) / 2), std::to_string((from_y + to_y) / 2)});
    desktop.run({"xdotool", "mousemove", std::to_string(to_x), std::to_string(to_y), "mouseup", "1"});
  }

  // xclip holding the clipboard with `bytes` as `target` until another program takes it.
  Process offer(const std::string& target, const std::string& bytes) {
    static int counter = 0;
    const fs::path file = desktop.temp_dir() / ("offer-" + std::to_string(++counter));
    std::ofstream(file, std::ios::binary) << bytes;
    const Atom clipboard = XInternAtom(x, "CLIPBOARD", False);
    const Window before = XGetSelectionOwner(x, clipboard);
    Process xclip = desktop.start_program({"xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i", file.string()});
    EXPECT_TRUE(Desktop::wait_until([&] {
      const Window now = XGetSelectionOwner(x, clipboard);
      return now != 0 && now != before;
    })) << "xclip took the clipboard";
    return xclip;
  }

  // The send window: the client's window of its size (the overlay covers the monitor).
  bool send_window_shown() {
    return Desktop::wait_until([&] {
      for (const ScreenRect& shown : desktop.viewable_geometries(kTitle))
        if (shown.width >= 500 && shown.width < screen.width && shown.height >= 560) return true;
      return false;
    }, 30s);
  }

  NotificationService notifications;
  Display* x = nullptr;
  ScreenRect screen;
};

TEST_F(ShotE2e, TheHotkeyCoversTheMonitorAndAQuickDragUploadsExactlyThatArea) {
  const fs::path output = VT_E2E_OUTPUT_DIR;
  ASSERT_NO_FATAL_FAILURE(start_client(/*quick=*/true));
  ASSERT_NO_FATAL_FAILURE(wait_for_sync());
  const auto panel_window = panel();
  ASSERT_TRUE(panel_window) << "tint2's panel";
  const int panel_top = screen.height - 40;
  const auto panel_before = screen_pixels(0, panel_top, screen.width, 40);

  desktop.run({"xdotool", "mousemove", std::to_string(screen.width / 2), std::to_string(screen.height / 2)});
  ASSERT_TRUE(press_keys(kShotKeys));
  ASSERT_TRUE(checked("the hotkey shows the overlay over the whole monitor", overlay_shown()))
      << desktop.stderr_of(client);
  const Window first = *overlay();
  {
    int left = -1, top = -1;
    Window child = 0;
    XTranslateCoordinates(x, first, DefaultRootWindow(x), 0, 0, &left, &top, &child);
    checked("the overlay starts at the monitor's corner", left == 0 && top == 0);
    const auto order = stacking();
    const auto overlay_at = std::find(order.begin(), order.end(), top_level(first));
    const auto panel_at = std::find(order.begin(), order.end(), top_level(*panel_window));
    checked("the overlay is stacked above the panel",
            overlay_at != order.end() && panel_at != order.end() && overlay_at > panel_at);
  }
  // The overlay shows the captured picture (the painted root: thousands of colours, where a
  // window not yet drawn has one), and where the panel was, the screen shows it dimmed, not live.
  checked("the overlay shows the picture", Desktop::wait_until([&] {
            return distinct(screen_pixels(600, 300, 200, 200)) > 1000;
          }, 20s));
  checked("the panel's strip shows the overlay, not the live panel", Desktop::wait_until([&] {
            const auto strip = screen_pixels(0, panel_top, screen.width, 40);
            return strip != panel_before;
          }, 10s));
  desktop.save_window_screenshot(first, output / "overlay.png");
  desktop.save_window_screenshot(DefaultRootWindow(x), output / "screen-with-overlay.png");

  // A second press while it is open: the overlay goes before the new picture is taken.
  ASSERT_TRUE(press_keys(kShotKeys));
  ASSERT_TRUE(checked("a second press brings a new overlay", Desktop::wait_until([&] {
                        auto now = overlay();
                        return now && *now != first;
                      }, 30s)))
      << desktop.stderr_of(client);

  // Quick mode: the released drag uploads that area at once.
  const int left = 100, top = 120, width = 320, height = 180;
  std::this_thread::sleep_for(1s);  // the page's own listeners, set up after it showed
  drag(left, top, left + width, top + height);
  std::vector<devservice::FileRecord> uploaded;
  ASSERT_TRUE(checked("the screenshot lands in img/screenshots", Desktop::wait_until([&] {
                        uploaded = stored("img", "screenshots/screenshot-");
                        return !uploaded.empty();
                      }, 60s)))
      << desktop.stderr_of(client) << notices_text();
  EXPECT_EQ(uploaded.size(), 1u);
  checked("the overlay is gone", Desktop::wait_until([&] { return !overlay(); }, 10s));
  std::string link;
  ASSERT_TRUE(checked("the link is on the clipboard", Desktop::wait_until([&] {
                        link = desktop.clipboard_text();
                        return link.rfind(service->cdn_base(), 0) == 0;
                      }, 20s)))
      << link;
  checked("its notice says the link was copied",
          Desktop::wait_until([&] { return noticed("Скриншот загружен, ссылка скопирована"); }, 10s));
  EXPECT_NE(link.find("/img/screenshots/screenshot-"), std::string::npos) << link;

  const std::string png = fetch(link);
  ASSERT_FALSE(png.empty()) << "the link serves the picture: " << link;
  auto picture = platform::decode_png_rgba(png);
  ASSERT_TRUE(picture) << picture.error().message;
  ASSERT_EQ(picture->width, static_cast<std::uint32_t>(width));
  ASSERT_EQ(picture->height, static_cast<std::uint32_t>(height));
  int wrong = 0;
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      const std::uint8_t* p = &picture->rgba[(static_cast<std::size_t>(row) * width + column) * 4];
      const std::uint32_t got = (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
      wrong += got != painted(left + column, top + row) ? 1 : 0;
    }
  }
  checked("the uploaded picture is exactly the dragged area of the screen, undimmed", wrong == 0);
  EXPECT_EQ(wrong, 0);

  // Escape closes an overlay without uploading anything.
  ASSERT_TRUE(press_keys(kShotKeys));
  ASSERT_TRUE(overlay_shown()) << desktop.stderr_of(client);
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(press_keys("Escape"));
  checked("Escape closes the overlay", Desktop::wait_until([&] { return !overlay(); }, 10s));
  EXPECT_EQ(stored("img", "screenshots/screenshot-").size(), 1u);

  // --qr on a synced file: the main window comes up with the QR dialog, whose code is the link.
  const fs::path readme = local("demo-site/docs/readme.md");
  Process second = desktop.start({"--qr", readme.string()});
  EXPECT_TRUE(desktop.wait_exit(second, 60s).has_value()) << "the second launch hands over and ends";
  ASSERT_TRUE(checked("--qr brings the main window", Desktop::wait_until([&] {
                        auto shown = desktop.viewable_geometry(kTitle);
                        return shown && shown->width > 600 && shown->width < screen.width;
                      }, 30s)))
      << desktop.stderr_of(client);
  std::string decoded;
  const fs::path qr_shot = output / "qr-dialog.png";
  checked("zbarimg reads the file's link from the window", Desktop::wait_until([&] {
            if (!desktop.save_screenshot(kTitle, qr_shot)) return false;
            desktop.run({"zbarimg", "--raw", "-q", qr_shot.string()}, &decoded);
            while (!decoded.empty() && (decoded.back() == '\n' || decoded.back() == '\r')) decoded.pop_back();
            return !decoded.empty();
          }, 30s));
  EXPECT_EQ(decoded.rfind(service->cdn_base(), 0), 0u) << decoded;
  EXPECT_NE(decoded.find("/demo-site/docs/readme.md"), std::string::npos) << decoded;
  const auto record = on_service("demo-site", "docs", "readme.md");
  ASSERT_TRUE(record);
  checked("the code's link serves the file", devservice::sha256_hex(fetch(decoded)) == record->digest);
  expect_clean(client);
}

// The clipboard hotkey with what xclip (and a program offering two targets) leaves on the
// clipboard: a picture into img/clipboard, a text into docs/clipboard, copied files into the send
// window, nothing with its notice.
TEST_F(ShotE2e, TheClipboardHotkeyUploadsWhatTheClipboardHolds) {
  const fs::path output = VT_E2E_OUTPUT_DIR;
  ASSERT_NO_FATAL_FAILURE(start_client(/*quick=*/true));
  ASSERT_NO_FATAL_FAILURE(wait_for_sync());

  std::vector<std::uint8_t> rgba;
  for (int i = 0; i < 40 * 30; ++i) {
    for (std::uint8_t channel : {std::uint8_t(i * 3), std::uint8_t(i * 11), std::uint8_t(255 - i), std::uint8_t(255)})
      rgba.push_back(channel);
  }
  auto png = platform::encode_png(40, 30, rgba);
  ASSERT_TRUE(png);
  const std::string png_bytes(png->begin(), png->end());

  // A picture: uploaded as PNG, its link replaces it.
  Process xclip = offer("image/png", png_bytes);
  ASSERT_TRUE(press_keys(kClipKeys));
  std::vector<devservice::FileRecord> pictures;
  ASSERT_TRUE(checked("a copied picture lands in img/clipboard", Desktop::wait_until([&] {
                        pictures = stored("img", "clipboard/clipboard-");
                        return !pictures.empty();
                      }, 60s)))
      << desktop.stderr_of(client) << notices_text();
  EXPECT_NE(pictures[0].place.stored_name.find(".png"), std::string::npos) << pictures[0].place.stored_name;
  std::string link;
  ASSERT_TRUE(checked("the picture's link replaces it on the clipboard", Desktop::wait_until([&] {
                        link = desktop.clipboard_text();
                        return link.find("/img/clipboard/clipboard-") != std::string::npos;
                      }, 20s)))
      << link;
  auto served = platform::decode_png_rgba(fetch(link));
  checked("the link serves the copied picture", served && served->rgba == rgba);
  checked("its notice says the link was copied", Desktop::wait_until([&] {
            return noticed("Загружено из буфера обмена, ссылка скопирована");
          }, 10s));
  desktop.stop(xclip);

  // A text: uploaded byte for byte as a .txt file.
  const std::string text = "Заметка для загрузки: строка первая\nи вторая\n";
  xclip = offer("UTF8_STRING", text);
  ASSERT_TRUE(press_keys(kClipKeys));
  std::vector<devservice::FileRecord> texts;
  ASSERT_TRUE(checked("a copied text lands in docs/clipboard", Desktop::wait_until([&] {
                        texts = stored("docs", "clipboard/clipboard-");
                        return !texts.empty();
                      }, 60s)))
      << desktop.stderr_of(client) << notices_text();
  EXPECT_NE(texts[0].place.stored_name.find(".txt"), std::string::npos) << texts[0].place.stored_name;
  ASSERT_TRUE(Desktop::wait_until([&] {
    link = desktop.clipboard_text();
    return link.find("/docs/clipboard/clipboard-") != std::string::npos;
  }, 20s)) << link;
  checked("the text's link serves it byte for byte", fetch(link) == text);
  desktop.stop(xclip);

  // A picture and a text at once: the picture is what goes.
  {
    PictureAndTextOwner both(png_bytes, "https://example.org/picture.png");
    ASSERT_TRUE(both.owns(x));
    ASSERT_TRUE(press_keys(kClipKeys));
    EXPECT_TRUE(checked("a picture with text uploads the picture", Desktop::wait_until([&] {
                          return stored("img", "clipboard/clipboard-").size() == 2;
                        }, 60s)))
        << notices_text() << desktop.stderr_of(client);
    ASSERT_TRUE(Desktop::wait_until([&] { return !both.owns(x); }, 20s)) << "the link took the clipboard";
    EXPECT_EQ(stored("docs", "clipboard/clipboard-").size(), 1u);
  }

  // Copied files, as a URI list and as a file manager's copy: the send window opens with them.
  const fs::path copied = desktop.temp_dir() / "отчёт за квартал.txt";
  std::ofstream(copied) << "квартальный отчёт\n";
  const std::string uri = "file://" + copied.string();
  for (const auto& [target, bytes] : std::vector<std::pair<std::string, std::string>>{
           {"text/uri-list", uri + "\r\n"}, {"x-special/gnome-copied-files", "copy\n" + uri}}) {
    xclip = offer(target, bytes);
    ASSERT_TRUE(press_keys(kClipKeys));
    const fs::path shot = output / ("send-window-" + std::to_string(bytes.size()) + ".png");
    if (checked("copied files (" + target + ") open the send window", send_window_shown())) {
      // For the eye: the page once it has drawn its list.
      Desktop::wait_until([&] {
        if (!desktop.save_screenshot(kTitle, shot)) return false;
        auto drawn = platform::decode_png_rgba(read_file(shot));
        if (!drawn) return false;
        std::vector<std::uint32_t> colours;
        for (std::size_t i = 0; i + 3 < drawn->rgba.size(); i += 4 * 7)
          colours.push_back((std::uint32_t(drawn->rgba[i]) << 16) | (std::uint32_t(drawn->rgba[i + 1]) << 8) | drawn->rgba[i + 2]);
        return distinct(colours) > 20;
      }, 20s);
    }
    desktop.stop(xclip);
    ASSERT_TRUE(desktop.request_close(kTitle));
    ASSERT_TRUE(Desktop::wait_until([&] { return desktop.viewable_geometries(kTitle).empty(); }, 20s));
  }
  EXPECT_EQ(stored("img", "clipboard/").size() + stored("docs", "clipboard/").size(), 3u) << "files are not uploaded at once";

  // Nothing on the clipboard.
  XSetSelectionOwner(x, XInternAtom(x, "CLIPBOARD", False), 0, CurrentTime);
  XSync(x, False);
  ASSERT_TRUE(press_keys(kClipKeys));
  checked("an empty clipboard says there is nothing to upload",
          Desktop::wait_until([&] { return noticed("Нечего загружать"); }, 20s));
  expect_clean(client);
}

// Without quick mode a selection opens the editor: a rectangle drawn there and Ctrl+C leave a PNG
// of the selection's size on the clipboard, the screen's pixels undimmed around the mark.
TEST_F(ShotE2e, TheEditorsCopyLeavesThePictureOfTheSelectionOnTheClipboard) {
  const fs::path output = VT_E2E_OUTPUT_DIR;
  ASSERT_NO_FATAL_FAILURE(start_client(/*quick=*/false));
  desktop.run({"xdotool", "mousemove", std::to_string(screen.width / 2), std::to_string(screen.height / 2)});
  // The keys are grabbed a little after the tray icon shows: pressed until they are.
  ASSERT_TRUE(Desktop::wait_until([&] {
    return press_keys(kShotKeys) && Desktop::wait_until([&] { return overlay().has_value(); }, 5s);
  }, 60s)) << desktop.stderr_of(client);
  ASSERT_TRUE(Desktop::wait_until([&] { return distinct(screen_pixels(600, 300, 200, 200)) > 1000; }, 20s));
  std::this_thread::sleep_for(1s);  // the page's own listeners, set up after it showed

  const int left = 200, top = 150, width = 320, height = 240;
  drag(left, top, left + width, top + height);
  std::this_thread::sleep_for(1s);  // the editor's toolbar comes up
  ASSERT_TRUE(press_keys("r"));
  drag(left + 100, top + 100, left + 200, top + 180);
  std::this_thread::sleep_for(500ms);
  desktop.save_window_screenshot(*overlay(), output / "editor.png");
  ASSERT_TRUE(press_keys("ctrl+c"));
  ASSERT_TRUE(checked("the copy's notice", Desktop::wait_until([&] {
                        return noticed("Скриншот скопирован в буфер обмена");
                      }, 20s)))
      << notices_text() << desktop.stderr_of(client);
  checked("the editor closes after the copy", Desktop::wait_until([&] { return !overlay(); }, 10s));

  std::string png;
  ASSERT_EQ(desktop.run({"xclip", "-selection", "clipboard", "-t", "image/png", "-o"}, &png), 0);
  auto copied = platform::decode_png_rgba(png);
  ASSERT_TRUE(copied) << copied.error().message;
  checked("the clipboard's PNG has the selection's size",
          copied->width == std::uint32_t(width) && copied->height == std::uint32_t(height));
  ASSERT_EQ(copied->rgba.size(), std::size_t(width) * height * 4);
  const auto at = [&](int column, int row) {
    const std::uint8_t* p = &copied->rgba[(std::size_t(row) * width + column) * 4];
    return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
  };
  int wrong = 0;
  for (int row = 0; row < 60; ++row)
    for (int column = 0; column < 60; ++column) wrong += at(column, row) != painted(left + column, top + row) ? 1 : 0;
  checked("away from the mark, the copy is the screen undimmed", wrong == 0);
  int marked = 0;
  for (int row = 95; row <= 185; ++row)
    for (int column = 95; column <= 205; ++column) marked += at(column, row) != painted(left + column, top + row) ? 1 : 0;
  checked("the rectangle reaches the copy", marked > 200);
  expect_clean(client);
}

// A session marked Wayland: no program may grab keys there, so the client grabs none; a screenshot started from the tray's menu, with no screenshot portal on the
// bus, brings no overlay and no black picture, only the notice saying why.
TEST_F(ShotE2e, OnAWaylandSessionWithoutAPortalTheNoticeSaysWhy) {
  ASSERT_NO_FATAL_FAILURE(start_client(/*quick=*/true, {"XDG_SESSION_TYPE=wayland"}));

  // The tray's menu: a right click on the icon, then "Сделать скриншот", the fifth entry, whose
  // middle lies 128 pixels above the popup's lower edge (34 pixels an entry, the footer's two last).
  ASSERT_TRUE(Desktop::wait_until([&] {
    std::this_thread::sleep_for(400ms);  // a click right after the popup hid is taken as hiding it
    auto icon = desktop.tray_icon();
    if (!icon) return false;
    desktop.run({"xdotool", "mousemove", std::to_string(icon->x + icon->width / 2),
                 std::to_string(icon->y + icon->height / 2), "click", "3"});
    if (!Desktop::wait_until([&] { return desktop.viewable_geometry(kTitle).has_value(); }, 10s)) return false;
    auto popup = desktop.viewable_geometry(kTitle);
    if (!popup || popup->width != 280) return false;
    desktop.run({"xdotool", "mousemove", std::to_string(popup->x + 120), std::to_string(popup->y + popup->height - 128),
                 "click", "1"});
    return Desktop::wait_until([&] { return noticed("Скриншот не получился"); }, 10s);
  }, 60s)) << notices_text() << desktop.stderr_of(client);
  std::string body;
  for (const auto& notice : notifications.notices())
    if (notice.title == "Скриншот не получился") body = notice.body;
  checked("the notice says there is no screenshot portal", body.rfind("Портал снимков экрана недоступен: ", 0) == 0);
  EXPECT_FALSE(overlay()) << "no overlay without a picture";

  // Long after its start the client holds no key grab: another program can take its hotkey.
  static bool refused = false;
  refused = false;
  auto* previous = XSetErrorHandler([](Display*, XErrorEvent* error) {
    if (error->error_code == BadAccess) refused = true;
    return 0;
  });
  const KeyCode one = XKeysymToKeycode(x, '1');
  XGrabKey(x, one, ControlMask | ShiftMask, DefaultRootWindow(x), False, GrabModeAsync, GrabModeAsync);
  XSync(x, False);
  XUngrabKey(x, one, ControlMask | ShiftMask, DefaultRootWindow(x));
  XSync(x, False);
  XSetErrorHandler(previous);
  EXPECT_FALSE(refused) << "the client grabbed Ctrl+Shift+1 on a Wayland session";
  expect_clean(client);
}

// With GDK_SCALE=2 the overlay still covers the monitor in physical pixels, and a quick drag
// uploads exactly the dragged physical area.
TEST_F(ShotE2e, AtScaleTwoTheOverlayAndTheUploadAreInPhysicalPixels) {
  ASSERT_NO_FATAL_FAILURE(start_client(/*quick=*/true, {"GDK_SCALE=2"}));
  ASSERT_NO_FATAL_FAILURE(wait_for_sync());
  desktop.run({"xdotool", "mousemove", std::to_string(screen.width / 2), std::to_string(screen.height / 2)});
  ASSERT_TRUE(Desktop::wait_until([&] {
    return press_keys(kShotKeys) && Desktop::wait_until([&] { return overlay().has_value(); }, 5s);
  }, 60s)) << "an overlay covering the whole monitor in physical pixels; " << desktop.stderr_of(client);
  ASSERT_TRUE(Desktop::wait_until([&] { return distinct(screen_pixels(600, 300, 200, 200)) > 1000; }, 20s));
  std::this_thread::sleep_for(1s);  // the page's own listeners, set up after it showed

  const int left = 100, top = 120, width = 320, height = 180;
  drag(left, top, left + width, top + height);
  std::vector<devservice::FileRecord> uploaded;
  ASSERT_TRUE(Desktop::wait_until([&] {
    uploaded = stored("img", "screenshots/screenshot-");
    return !uploaded.empty();
  }, 60s)) << desktop.stderr_of(client) << notices_text();
  std::string link;
  ASSERT_TRUE(Desktop::wait_until([&] {
    link = desktop.clipboard_text();
    return link.find("/img/screenshots/screenshot-") != std::string::npos;
  }, 20s)) << link;
  auto picture = platform::decode_png_rgba(fetch(link));
  ASSERT_TRUE(picture);
  checked("the upload has the dragged physical size",
          picture->width == std::uint32_t(width) && picture->height == std::uint32_t(height));
  ASSERT_EQ(picture->rgba.size(), std::size_t(width) * height * 4) << picture->width << "x" << picture->height;
  int wrong = 0;
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      const std::uint8_t* p = &picture->rgba[(static_cast<std::size_t>(row) * width + column) * 4];
      const std::uint32_t got = (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
      wrong += got != painted(left + column, top + row) ? 1 : 0;
    }
  }
  checked("the upload is exactly the dragged area at scale 2", wrong == 0);
  expect_clean(client);
}

}  // namespace
}  // namespace vt::e2e
