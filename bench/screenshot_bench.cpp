// A screenshot of a 3840×2160 monitor, from the call to the picture stored with its PNG, against
// XGetImage of the same area written by libpng at its fastest setting (level 1, no filter) in
// the same run; pairs taking turns, the middle ratio. The screen holds a desktop-like picture:
// flat panels, gradients and lines of small glyph-like marks.
// Our headers come before Xlib's, whose macros would break them.
#include "bench/bench_report.h"
#include "desktop/shell/screenshot/last_shot.h"
#include "platform/png_codec.h"
#include "platform/screen_capture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>


namespace {

// Xvfb picks a free display number itself and writes it, with a newline, to the pipe named by
// -displayfd. The display string is left untouched when no number arrives, so the caller must
// check it as well as the process id.
pid_t start_xvfb(const std::string& screen, std::string& display) {
  int report[2];
  if (::pipe(report) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    // A descriptor made by plain pipe() stays open across exec, so its number can be handed over
    // as text.
    const std::string fd = std::to_string(report[1]);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(report[1]);
  std::string number;
  // The 20 seconds apply to each byte. As the parent has closed its write end, a server that exits
  // early ends the read at once instead of using up the wait.
  pollfd wait{report[0], POLLIN, 0};
  char c;
  while (::poll(&wait, 1, 20000) > 0 && ::read(report[0], &c, 1) == 1 && c != '\n') number.push_back(c);
  ::close(report[0]);
  if (!number.empty()) display = ":" + number;
  return pid;
}

void paint_desktop(Display* display, int width, int height) {
  Window root = DefaultRootWindow(display);
  Visual* visual = DefaultVisual(display, DefaultScreen(display));
  std::vector<std::uint32_t> pixels(std::size_t(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Red grows by 0 to 63 down the screen and blue by 0 to 63 across it. Neither sum passes
      // 255, so no carry reaches the next channel.
      std::uint32_t p = 0x203040 + ((y * 64 / height) << 16) + (x * 64 / width);  // wallpaper gradient
      if (x > width / 8 && x < width * 7 / 8 && y > height / 10 && y < height * 9 / 10) {
        p = 0xf4f4f6;  // a window
        // Text rows repeat every 22 pixels, with marks on rows 6 to 15 of each. The (x / 9) % 9
        // test leaves 9 of every 81 columns blank, like gaps between words.
        const int line = (y - height / 10) % 22;
        if (line > 5 && line < 16 && ((x * 7 + y * 3) % 11 < 6) && (x / 9) % 9 != 0) p = 0x202124;  // text
      }
      if (y > height - 48) p = 0x1b1e24;  // a panel
      pixels[std::size_t(y) * width + x] = p;
    }
  }
  // XCreateImage doesn't copy the pixels, so the vector must outlive the image. The depth of 24
  // has to match the x24 screen main asks for.
  XImage* image = XCreateImage(display, visual, 24, ZPixmap, 0, reinterpret_cast<char*>(pixels.data()), width, height,
                               32, 0);
  GC gc = XCreateGC(display, root, 0, nullptr);
  XPutImage(display, root, gc, image, 0, 0, 0, 0, width, height);
  // Waits until the server has handled the drawing, so the captures can't see a half-painted
  // screen.
  XSync(display, False);
  image->data = nullptr;  // the vector owns the pixels
  XDestroyImage(image);
  XFreeGC(display, gc);
}

// libpng calls this for each piece of output; the pointer is the vector that baseline_capture gave
// to png_set_write_fn.
void append(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// The baseline: what a plain grab-and-write does, the X server's rows handed to libpng as they are.
std::size_t baseline_capture(Display* display, int width, int height) {
  // A return of 0 bytes means failure, here and in our_capture, and main stops at it.
  XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, width, height, AllPlanes, ZPixmap);
  if (!image) return 0;
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // With no error handlers given, libpng reports an error by jumping back here. The three pointers
  // freed in this branch are set before setjmp and not reassigned until the clean-up, so they
  // still hold their values after a jump.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    XDestroyImage(image);
    return 0;
  }
  png_set_write_fn(png, &out, append, nullptr);
  // Four channels are declared because each X pixel takes 32 bits; the unused fourth byte goes out
  // as alpha.
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, Z_BEST_SPEED);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  // The rows hold blue first, and this lets libpng swap the order while writing, so no converted
  // copy is needed.
  png_set_bgr(png);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) png_write_row(png, reinterpret_cast<png_bytep>(image->data + y * image->bytes_per_line));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  XDestroyImage(image);
  return out.size();
}

// Covers the same span as the user's screenshot: grab, encode, then store both forms.
std::size_t our_capture(vt::platform::ScreenCapture& capture) {
  auto shot = capture.capture_monitor_under_pointer();
  if (!shot) return 0;
  auto png = vt::platform::encode_png(shot->monitor.width, shot->monitor.height, shot->rgba);
  if (!png) return 0;
  // Read before the PNG is moved into the store, after which its size would no longer be known
  // here. The raw pixels are likewise moved only once encoding has finished with them.
  const std::size_t size = png->size();
  vt::shell::store_last_shot({std::move(shot->rgba), std::move(*png), shot->monitor.width, shot->monitor.height});
  return size;
}

}  // namespace

int main(int argc, char** argv) {
  auto parsed = vt::bench::parse_options(argc, argv);
  if (!parsed.ok) return 2;
  const auto& options = parsed.options;
  const int width = options.quick ? 1280 : 3840;
  const int height = options.quick ? 720 : 2160;
  std::string name;
  pid_t server = start_xvfb(std::to_string(width) + "x" + std::to_string(height) + "x24", name);
  if (server <= 0 || name.empty()) return 77;
  ::setenv("DISPLAY", name.c_str(), 1);
  ::setenv("XDG_SESSION_TYPE", "x11", 1);
  ::unsetenv("WAYLAND_DISPLAY");
  // Stays 1 when the display can't be opened or the first pair fails, as there is no figure to
  // judge then.
  int status = 1;
  if (Display* display = XOpenDisplay(name.c_str())) {
    paint_desktop(display, width, height);
    // Our capture picks the monitor under the pointer, so the pointer is put in the middle of the
    // painted screen.
    XWarpPointer(display, 0, DefaultRootWindow(display), 0, 0, 0, 0, width / 2, height / 2);
    XSync(display, False);
    auto capture = vt::platform::make_screen_capture();
    std::vector<double> ratios, ours, theirs;
    std::size_t our_bytes = 0, their_bytes = 0;
    for (int pair = 0; pair < 5; ++pair) {
      auto start = std::chrono::steady_clock::now();
      their_bytes = baseline_capture(display, width, height);
      const double their_time = vt::bench::seconds_since(start);
      start = std::chrono::steady_clock::now();
      our_bytes = our_capture(*capture);
      const double our_time = vt::bench::seconds_since(start);
      // A failed pair is dropped whole, which keeps the three lists the same length for the shared
      // index below.
      if (our_bytes == 0 || their_bytes == 0) break;
      ours.push_back(our_time);
      theirs.push_back(their_time);
      // Our time over theirs, so lower is better: 0.30 s against 0.25 s gives 1.2, within the
      // limit of 1.5.
      ratios.push_back(our_time / their_time);
    }
    // Kept open through all pairs: an X server by default resets when its last client leaves, and
    // the painted root window would be lost.
    XCloseDisplay(display);
    if (!ratios.empty()) {
      const auto middle = vt::bench::median_index(ratios);
      vt::bench::Figure figure{"screenshot " + std::to_string(width) + "x" + std::to_string(height) +
                                   " captured and encoded",
                               "s", theirs[middle], ours[middle], ratios[middle], vt::bench::Goal::AtMost, 1.5,
                               "PNG " + std::to_string(our_bytes / 1024) + " KiB, baseline " +
                                   std::to_string(their_bytes / 1024) + " KiB"};
      status = vt::bench::exit_status(vt::bench::report(figure, options), options);
    }
  }
  vt::shell::clear_last_shot();
  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
  return status;
}
