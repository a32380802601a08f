// The capture against real X servers: two RandR monitors, each painted its own colour, the
// pointer placed on, between and beside them.
// Our headers come before Xlib's, whose macros (Status, None, Bool) would break them.
#include "platform/screen_capture.h"
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>



namespace vt::platform {
namespace {

// An Xvfb of the given depth for one test, on a display number it picks itself.
class DepthServer {
 public:
  // Starts the server and waits until it reports its display number. If the pipe, the fork or the
  // start fails, or 20 seconds pass without output, display_ stays empty, which is how the fixture
  // learns of it.
  explicit DepthServer(int depth) {
    int report[2];
    if (::pipe(report) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(report[0]);
      // The server writes its number and a newline to this descriptor once it is ready, so reading
      // the number also serves as the wait for start-up.
      const std::string fd = std::to_string(report[1]);
      const std::string screen = "1280x1024x" + std::to_string(depth);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(report[1]);
    // The parent has closed its copy of the write end, so a child that dies early brings an end of
    // file here instead of a long wait. Output "99" and a newline becomes ":99".
    std::string number;
    pollfd wait{report[0], POLLIN, 0};
    char c;
    while (::poll(&wait, 1, 20000) > 0 && ::read(report[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(report[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~DepthServer() {
    // The check matters beyond the failed start: kill with -1 would signal every process the user
    // may signal. Waiting afterwards collects the child so that no zombie is left.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

struct Colour {
  std::uint8_t r, g, b;
};

// The reverse of the capture's conversion: each channel keeps its high bits and moves to its mask.
// With red mask 0xf800, 255 becomes 31 and then 0xf800. A mask needs one to eight bits set side by
// side, as the loops and the shift rely on it.
unsigned long pixel_of(Visual* visual, Colour c) {
  auto place = [](unsigned long mask, std::uint8_t value) {
    int shift = 0, bits = 0;
    while (!((mask >> shift) & 1)) ++shift;
    while ((mask >> (shift + bits)) & 1) ++bits;
    return (static_cast<unsigned long>(value) >> (8 - bits)) << shift;
  };
  return place(visual->red_mask, c.r) | place(visual->green_mask, c.g) | place(visual->blue_mask, c.b);
}

// Runs each test once per colour depth on a server of its own, with two monitors that leave a gap
// of 100 columns between them.
class CaptureOnXvfb : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    server_ = std::make_unique<DepthServer>(GetParam());
    if (server_->display().empty()) GTEST_SKIP() << "Xvfb did not start";
    ::setenv("DISPLAY", server_->display().c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("XDG_SESSION_TYPE", "x11", 1);
    // This connection only sets the scene. The capture opens its own through DISPLAY, which is why
    // the environment is changed above.
    display_ = XOpenDisplay(server_->display().c_str());
    ASSERT_NE(display_, nullptr);
    root_ = DefaultRootWindow(display_);
    // The first monitor takes the screen's output, which removes the automatic one.
    XRRScreenResources* resources = XRRGetScreenResources(display_, root_);
    ASSERT_TRUE(resources && resources->noutput > 0);
    RROutput output = resources->outputs[0];
    add_monitor("LEFT", {0, 0, 600, 1024}, &output);
    add_monitor("RIGHT", {700, 0, 580, 500}, nullptr);
    XRRFreeScreenResources(resources);
    // Order matters, since later rectangles cover earlier ones: black everywhere first, then the
    // monitors, and the single corner pixel last.
    paint({0, 0, 1280, 1024}, {0, 0, 0});
    paint({0, 0, 600, 1024}, kLeft);
    paint({700, 0, 580, 500}, kRight);
    paint({700, 0, 1, 1}, kCorner);
    // Requests on different connections have no fixed order, so the server must have finished the
    // painting before the capture connects and reads.
    XSync(display_, False);
  }
  void TearDown() override {
    if (display_) XCloseDisplay(display_);
  }

  void add_monitor(const char* name, ScreenRect rect, RROutput* output) {
    XRRMonitorInfo info{};
    info.name = XInternAtom(display_, name, False);
    info.x = rect.left;
    info.y = rect.top;
    info.width = static_cast<int>(rect.width);
    info.height = static_cast<int>(rect.height);
    info.mwidth = info.width / 4;
    info.mheight = info.height / 4;
    // Only the first monitor is given an output; the second is defined by its rectangle alone.
    info.noutput = output ? 1 : 0;
    info.outputs = output;
    XRRSetMonitor(display_, root_, &info);
  }
  void paint(ScreenRect rect, Colour colour) {
    GC gc = XCreateGC(display_, root_, 0, nullptr);
    XSetForeground(display_, gc, pixel_of(DefaultVisual(display_, DefaultScreen(display_)), colour));
    XFillRectangle(display_, root_, gc, rect.left, rect.top, rect.width, rect.height);
    XFreeGC(display_, gc);
  }
  void point_at(int x, int y) {
    XWarpPointer(display_, 0, root_, 0, 0, 0, 0, x, y);
    // Without the sync the capture's own connection could ask for the pointer before the move was
    // carried out.
    XSync(display_, False);
  }

  // Left and right differ in all three channels, and every value is 0 or 255, which survives the
  // narrowing to five or six bits and back unchanged. The corner colour shows a picture shifted by
  // even one pixel.
  static constexpr Colour kLeft{255, 0, 0}, kRight{0, 255, 255}, kCorner{255, 255, 0};
  std::unique_ptr<DepthServer> server_;
  Display* display_ = nullptr;
  Window root_ = 0;
};

TEST_P(CaptureOnXvfb, PictureIsExactlyTheMonitorUnderOrNearestThePointer) {
  struct Case {
    int x, y;
    ScreenRect monitor;
    Colour colour;
  };
  const Case cases[] = {
      {10, 10, {0, 0, 600, 1024}, kLeft},
      {1000, 100, {700, 0, 580, 500}, kRight},
      {650, 100, {700, 0, 580, 500}, kRight},  // between them, nearer the right one
      {690, 900, {0, 0, 600, 1024}, kLeft},    // below the right one's bottom
  };
  auto capture = make_screen_capture();
  for (const auto& c : cases) {
    point_at(c.x, c.y);
    auto shot = capture->capture_monitor_under_pointer();
    ASSERT_TRUE(shot) << shot.error().message;
    ASSERT_EQ(shot->monitor, c.monitor) << c.x << "," << c.y;
    ASSERT_EQ(shot->rgba.size(), std::size_t(c.monitor.width) * c.monitor.height * 4);
    // Mismatches are counted and checked once per case, as the left monitor alone has 614400
    // pixels and a check for each would flood the output.
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < shot->rgba.size(); i += 4) {
      // Pixel 0 of the right monitor is the painted corner; the left monitor has no such mark.
      Colour expected = (i == 0 && c.monitor.left == 700) ? kCorner : c.colour;
      if (shot->rgba[i] != expected.r || shot->rgba[i + 1] != expected.g || shot->rgba[i + 2] != expected.b ||
          shot->rgba[i + 3] != 255)
        ++wrong;
    }
    EXPECT_EQ(wrong, 0u) << c.x << "," << c.y;
  }
}

// An X server is there, but on a Wayland session only the portal may take the picture; with no
// portal on the bus the capture says so.
TEST_P(CaptureOnXvfb, WaylandSessionWithoutAPortalRefusesRatherThanGrabbingBlack) {
  ::setenv("XDG_SESSION_TYPE", "wayland", 1);
  // The result is stored and the session type put back before the assertions, because a failing
  // ASSERT leaves the test at once.
  auto shot = make_screen_capture()->capture_monitor_under_pointer();
  ::setenv("XDG_SESSION_TYPE", "x11", 1);
  ASSERT_FALSE(shot);
  EXPECT_EQ(shot.error().message.rfind("Портал снимков экрана недоступен: ", 0), 0u) << shot.error().message;
}

TEST(CaptureWithoutDisplay, FailsWithTheDisplaysName) {
  ::setenv("DISPLAY", ":9876", 1);
  ::setenv("XDG_SESSION_TYPE", "x11", 1);
  auto shot = make_screen_capture()->capture_monitor_under_pointer();
  ASSERT_FALSE(shot);
  // The display's name in the message comes from XDisplayName, which gives the value of DISPLAY
  // when no name is passed.
  EXPECT_NE(shot.error().message.find(":9876"), std::string::npos) << shot.error().message;
}

// Depth 16 has channels narrower than eight bits and so also covers their widening, which depth 24
// does not need.
INSTANTIATE_TEST_SUITE_P(Depths, CaptureOnXvfb, ::testing::Values(24, 16));

}  // namespace
}  // namespace vt::platform
