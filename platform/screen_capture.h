// The picture of the whole monitor under the mouse pointer, in physical pixels: what the
// screenshot overlay shows and crops. On X11 it reads the root window on a display connection
// of its own, so it may run on any thread (GDK's connection stays with the main thread).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/result.h"
#include "platform/png_codec.h"

namespace vt::platform {

struct ScreenRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ScreenRect&) const = default;
};

struct ScreenShot {
  ScreenRect monitor;              // where the picture lies on the desktop
  std::vector<std::uint8_t> rgba;  // monitor.width × monitor.height × 4, alpha 255
};

class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;
  // The failure's text is the windowing system's own where it has one.
  virtual Result<ScreenShot> capture_monitor_under_pointer() = 0;
};

// What the session tells about its monitors where the capture cannot ask the windowing system
// itself (through the screenshot portal): their places, the pointer when it is known, the
// primary one when it is known.
struct SessionLayout {
  std::vector<ScreenRect> monitors;
  std::optional<std::pair<std::int32_t, std::int32_t>> pointer;
  std::optional<std::size_t> primary;  // an index into `monitors`
};
using SessionLayoutSource = std::function<SessionLayout()>;

// X11 where the session is one. On a Wayland session, where an X grab sees only black or the X
// clients, the screenshot portal takes the picture and `layout` (asked on the capture thread)
// tells which part of it is the monitor; without a portal, or refused, the failure says why.
std::unique_ptr<ScreenCapture> make_screen_capture(SessionLayoutSource layout = {});

// The monitor under the pointer (else the primary, else all of it) cut out of a picture of the
// whole session. The picture spans the monitors' bounding box, at whatever scale it was taken.
ScreenShot cut_out_monitor(const RgbaPixels& picture, const SessionLayout& layout);

// The monitor holding the point, else the one nearest to it; none for an empty list.
std::optional<ScreenRect> monitor_for_point(std::span<const ScreenRect> monitors, std::int32_t x, std::int32_t y);

// How a visual packs one pixel: bytes per pixel, byte order and the channel masks.
struct PixelLayout {
  int bytes_per_pixel = 4;  // 2, 3 or 4
  bool msb_first = false;
  std::uint32_t red_mask = 0xff0000;
  std::uint32_t green_mask = 0x00ff00;
  std::uint32_t blue_mask = 0x0000ff;
};

// One pass from the server's rows (each `stride` bytes) to RGBA with alpha 255; channels of
// fewer than 8 bits are widened so that full intensity stays 255.
void convert_to_rgba(const PixelLayout& layout, const std::uint8_t* rows, std::size_t stride, std::uint32_t width,
                     std::uint32_t height, std::uint8_t* rgba);

}  // namespace vt::platform
