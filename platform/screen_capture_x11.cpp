// Our headers come before Xlib's, whose macros (Status, None, Bool) would break them.
#include "base/translate.h"
#include "platform/screen_capture.h"
#include "platform/screen_capture_portal.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>


namespace vt::platform {
namespace {

// Xlib has one error handler per process. Errors of the capture's own connection are kept for
// the thread that made the request; any other display's errors go to the handler that was there
// before (GDK's in the client), so the capture never ends the program.
thread_local Display* CAPTURE_DISPLAY = nullptr;
// Zero means no error so far. DisplayConnection resets it, so an error of an earlier capture on
// this thread is not reported again.
thread_local int CAPTURE_ERROR = 0;
XErrorHandler PREVIOUS_HANDLER = nullptr;

// Returning from the handler lets the failed Xlib call come back to its caller, whereas Xlib's
// default handler ends the process. Only the first error is kept, since later ones may merely
// follow from it.
int keep_capture_error(Display* display, XErrorEvent* event) {
  if (display == CAPTURE_DISPLAY) {
    if (CAPTURE_ERROR == 0) CAPTURE_ERROR = event->error_code;
    return 0;
  }
  return PREVIOUS_HANDLER ? PREVIOUS_HANDLER(display, event) : 0;
}

// Installing twice would make PREVIOUS_HANDLER point to keep_capture_error itself, and an error on
// another display would then recurse without end.
void install_error_handler() {
  static std::once_flag once;
  std::call_once(once, [] { PREVIOUS_HANDLER = XSetErrorHandler(keep_capture_error); });
}

std::string x_error_text(Display* display, int code) {
  char text[256] = {};
  XGetErrorText(display, code, text, sizeof text);
  return text[0] ? std::string(text) : "X error " + std::to_string(code);
}

// Opens a connection for one capture and ties this thread's error record to it. Copying is ruled
// out because two owners would close the same display twice.
class DisplayConnection {
 public:
  DisplayConnection() : display_(XOpenDisplay(nullptr)) {
    CAPTURE_DISPLAY = display_;
    CAPTURE_ERROR = 0;
  }
  ~DisplayConnection() {
    // CAPTURE_DISPLAY is cleared only after the close, because XCloseDisplay still syncs with the
    // server and can deliver late errors of this connection to the handler.
    if (display_) XCloseDisplay(display_);
    CAPTURE_DISPLAY = nullptr;
  }
  DisplayConnection(const DisplayConnection&) = delete;
  DisplayConnection& operator=(const DisplayConnection&) = delete;
  Display* get() const { return display_; }

 private:
  Display* display_;
};

// Gives the monitors in root window coordinates, at least one in every case, so the caller has
// something to choose from.
std::vector<ScreenRect> x_monitors(Display* display, Window root) {
  std::vector<ScreenRect> rects;
  int events = 0, errors = 0;
  if (XRRQueryExtension(display, &events, &errors)) {
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display, root, True, &count);
    for (int i = 0; monitors && i < count; ++i) {
      // The sizes are cast to unsigned below, where a negative one would turn into a huge width.
      if (monitors[i].width <= 0 || monitors[i].height <= 0) continue;
      rects.push_back({monitors[i].x, monitors[i].y, static_cast<std::uint32_t>(monitors[i].width),
                       static_cast<std::uint32_t>(monitors[i].height)});
    }
    if (monitors) XRRFreeMonitors(monitors);
  }
  if (rects.empty()) {
    // A server without RandR: the whole screen is the one monitor.
    const int screen = DefaultScreen(display);
    rects.push_back({0, 0, static_cast<std::uint32_t>(DisplayWidth(display, screen)),
                     static_cast<std::uint32_t>(DisplayHeight(display, screen))});
  }
  return rects;
}

Result<ScreenShot> capture_x11() {
  install_error_handler();
  DisplayConnection connection;
  Display* display = connection.get();
  if (!display) {
    const char* name = XDisplayName(nullptr);
    return fail(std::string("cannot open display ") + (name ? name : ""), FailureKind::Unavailable);
  }
  const Window root = DefaultRootWindow(display);
  Window root_back = 0, child = 0;
  int x = 0, y = 0, win_x = 0, win_y = 0;
  unsigned int mask = 0;
  // XQueryPointer returns False when the pointer is not on the screen of this root, and x and y
  // then say nothing about its monitors.
  if (!XQueryPointer(display, root, &root_back, &child, &x, &y, &win_x, &win_y, &mask)) {
    return fail("XQueryPointer: the pointer is on another screen");
  }
  const std::vector<ScreenRect> monitors = x_monitors(display, root);
  std::optional<ScreenRect> chosen = monitor_for_point(monitors, x, y);
  if (!chosen) return fail("monitor");

  // A monitor reaching past the root window (a stale RandR layout) is cut to what exists, so
  // the request cannot fail with BadMatch.
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, root, &attributes)) return fail("monitor");
  // Worked in 64 bits so that left plus width cannot overflow. On a root 1280 wide, a monitor at
  // 700 with width 800 ends at 1280 instead of 1500 and is captured 580 wide.
  const std::int64_t left = std::max<std::int64_t>(chosen->left, 0);
  const std::int64_t top = std::max<std::int64_t>(chosen->top, 0);
  const std::int64_t right = std::min<std::int64_t>(std::int64_t(chosen->left) + chosen->width, attributes.width);
  const std::int64_t bottom = std::min<std::int64_t>(std::int64_t(chosen->top) + chosen->height, attributes.height);
  if (right <= left || bottom <= top) return fail("monitor size");
  ScreenRect area{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                  static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top)};

  XImage* image = XGetImage(display, root, area.left, area.top, area.width, area.height, AllPlanes, ZPixmap);
  XSync(display, False);
  // The sync above makes sure that errors of earlier requests have reached the handler.
  // BadImplementation stands in when the image is null but no error was recorded.
  if (!image) return fail(x_error_text(display, CAPTURE_ERROR ? CAPTURE_ERROR : BadImplementation));
  const int bytes = image->bits_per_pixel / 8;
  // load_pixel reads whole bytes into 32 bits, so only 16, 24 and 32 bits per pixel go on. The
  // number is copied out before the image is freed because the message needs it.
  if (image->bits_per_pixel % 8 != 0 || bytes < 2 || bytes > 4) {
    const int bits = image->bits_per_pixel;
    XDestroyImage(image);
    return fail("XGetImage: " + std::to_string(bits) + " bits per pixel");
  }
  PixelLayout layout;
  layout.bytes_per_pixel = bytes;
  layout.msb_first = image->byte_order == MSBFirst;
  layout.red_mask = static_cast<std::uint32_t>(image->red_mask);
  layout.green_mask = static_cast<std::uint32_t>(image->green_mask);
  layout.blue_mask = static_cast<std::uint32_t>(image->blue_mask);
  ScreenShot shot;
  shot.monitor = area;
  shot.rgba.resize(std::size_t(area.width) * area.height * 4);
  // bytes_per_line includes the server's padding at the end of a row, so it is passed as the
  // stride instead of width times pixel size.
  convert_to_rgba(layout, reinterpret_cast<const std::uint8_t*>(image->data),
                  static_cast<std::size_t>(image->bytes_per_line), area.width, area.height, shot.rgba.data());
  XDestroyImage(image);
  return shot;
}

// A session type of "wayland" decides at once. Otherwise a non-empty WAYLAND_DISPLAY counts unless
// the type is "x11"; with type "tty" and WAYLAND_DISPLAY set, the session is taken as Wayland.
bool wayland_session() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  if (type && std::string(type) == "wayland") return true;
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return wayland && *wayland && !(type && std::string(type) == "x11");
}

// The portal may ask the user the first time; a screenshot that nobody allowed within this time
// is given up.
constexpr std::chrono::seconds kPortalLimit{120};

class SessionScreenCapture final : public ScreenCapture {
 public:
  explicit SessionScreenCapture(SessionLayoutSource layout) : layout_(std::move(layout)) {}

  Result<ScreenShot> capture_monitor_under_pointer() override {
    // The session is looked up on each capture, not when the object is made. On Wayland there is
    // no fallback to X11, even if an X server answers.
    if (!wayland_session()) return capture_x11();
    auto picture = portal_screenshot(kPortalLimit);
    if (!picture) return picture.error();
    // The layout is asked for after the portal has answered, so the pointer is the one of that
    // moment, which can be long after the call. Without a source the empty layout yields the whole
    // picture.
    return cut_out_monitor(*picture, layout_ ? layout_() : SessionLayout{});
  }

 private:
  SessionLayoutSource layout_;
};

}  // namespace

std::unique_ptr<ScreenCapture> make_screen_capture(SessionLayoutSource layout) {
  return std::make_unique<SessionScreenCapture>(std::move(layout));
}

}  // namespace vt::platform
