/*
 * Turns raw screen memory into RGBA and decides which part of the desktop a screenshot shows,
 * working on plain values without a display connection. An X11 capture picks a rectangle for the
 * pointer first and then converts the server's rows by their channel masks. A portal capture
 * already has RGBA of the whole session, so it uses the same choice of rectangle, scales it to the
 * picture and copies the rows out. No state is kept between calls.
 */
#include <algorithm>
#include <bit>
#include <cstring>
#include <cstdlib>
#include <limits>

#include "platform/screen_capture.h"

namespace vt::platform {
namespace {

struct ChannelScale {
  int shift = 0;   // the mask's lowest bit
  int bits = 0;    // the mask's width
  std::uint32_t mask = 0;
};

ChannelScale channel_of(std::uint32_t mask) {
  // countr_zero gives 32 for an empty mask, and shifting a 32-bit value by that much is undefined.
  // The zero result makes widen return 0 for the channel. For 0xf800 the result is shift 11 and 5
  // bits.
  if (mask == 0) return {};
  return {std::countr_zero(mask), std::popcount(mask), mask};
}

// A channel of `bits` bits widened to 8 by repeating its high bits (31 → 255, 0 → 0).
std::uint8_t widen(std::uint32_t value, int bits) {
  if (bits >= 8) return static_cast<std::uint8_t>(value >> (bits - 8));
  if (bits == 0) return 0;
  std::uint32_t out = 0;
  int filled = 0;
  // The value must fit in `bits`. For 16 in five bits, two rounds give 10000 10000, which is 528
  // with ten bits filled; dropping the lowest two leaves 132.
  while (filled < 8) {
    out = (out << bits) | value;
    filled += bits;
  }
  return static_cast<std::uint8_t>(out >> (filled - 8));
}

// Builds the number the masks apply to, whatever the byte order of this machine. Bytes 0x00 0xf8
// give 0xf800 with the low byte first and 0x00f8 with the high byte first.
std::uint32_t load_pixel(const std::uint8_t* p, int bytes, bool msb_first) {
  std::uint32_t v = 0;
  if (msb_first) {
    for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  } else {
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  }
  return v;
}

}  // namespace

// Right and bottom edges are exclusive. Where monitors overlap, the first that holds the point
// wins, and at equal distance the earlier one stays. The result is empty only for an empty list.
std::optional<ScreenRect> monitor_for_point(std::span<const ScreenRect> monitors, std::int32_t x, std::int32_t y) {
  std::optional<ScreenRect> nearest;
  std::int64_t best = std::numeric_limits<std::int64_t>::max();
  for (const ScreenRect& m : monitors) {
    const std::int64_t right = std::int64_t(m.left) + m.width;
    const std::int64_t bottom = std::int64_t(m.top) + m.height;
    if (x >= m.left && x < right && y >= m.top && y < bottom) return m;
    // The distance is to the nearest pixel inside, hence the added 1: for a monitor of columns 0
    // to 599, x = 600 is 1 away. A point level with the monitor on one axis has 0 there.
    const std::int64_t dx = x < m.left ? m.left - std::int64_t(x) : (x >= right ? x - right + 1 : 0);
    const std::int64_t dy = y < m.top ? m.top - std::int64_t(y) : (y >= bottom ? y - bottom + 1 : 0);
    const std::int64_t distance = dx * dx + dy * dy;
    if (distance < best) {
      best = distance;
      nearest = m;
    }
  }
  return nearest;
}

// `rgba` must have room for width × height × 4 bytes and is written without gaps, while `stride`
// is the source's row length in bytes, padding included.
void convert_to_rgba(const PixelLayout& layout, const std::uint8_t* rows, std::size_t stride, std::uint32_t width,
                     std::uint32_t height, std::uint8_t* rgba) {
  // The common true-colour layout has a loop of its own: a 4K screen is 8 million pixels.
  const bool plain32 = layout.bytes_per_pixel == 4 && !layout.msb_first && layout.red_mask == 0xff0000 &&
                       layout.green_mask == 0x00ff00 && layout.blue_mask == 0x0000ff;
  if (plain32) {
    for (std::uint32_t y = 0; y < height; ++y) {
      const std::uint8_t* src = rows + stride * y;
      std::uint8_t* dst = rgba + std::size_t(width) * 4 * y;
      for (std::uint32_t x = 0; x < width; ++x, src += 4, dst += 4) {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
        dst[3] = 255;
      }
    }
    return;
  }
  const ChannelScale r = channel_of(layout.red_mask), g = channel_of(layout.green_mask), b = channel_of(layout.blue_mask);
  const int bytes = layout.bytes_per_pixel;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* src = rows + stride * y;
    std::uint8_t* dst = rgba + std::size_t(width) * 4 * y;
    for (std::uint32_t x = 0; x < width; ++x, src += bytes, dst += 4) {
      const std::uint32_t v = load_pixel(src, bytes, layout.msb_first);
      dst[0] = widen((v & r.mask) >> r.shift, r.bits);
      dst[1] = widen((v & g.mask) >> g.shift, g.bits);
      dst[2] = widen((v & b.mask) >> b.shift, b.bits);
      // The source's spare byte, if it has one, is ignored and the result is opaque.
      dst[3] = 255;
    }
  }
}

ScreenShot cut_out_monitor(const RgbaPixels& picture, const SessionLayout& layout) {
  const ScreenRect whole{0, 0, picture.width, picture.height};
  std::optional<ScreenRect> chosen;
  if (layout.pointer) chosen = monitor_for_point(layout.monitors, layout.pointer->first, layout.pointer->second);
  // Reached when there is no pointer or no monitor to choose from. An index past the end of the
  // list is passed over, which leaves the whole picture.
  if (!chosen && layout.primary && *layout.primary < layout.monitors.size()) chosen = layout.monitors[*layout.primary];

  std::int64_t left = 0, top = 0, right = 0, bottom = 0;
  if (chosen) {
    left = top = std::numeric_limits<std::int64_t>::max();
    right = bottom = std::numeric_limits<std::int64_t>::min();
    // The box around all monitors is taken to be what the picture shows, so its corner becomes the
    // picture's origin even when monitors have negative coordinates.
    for (const ScreenRect& m : layout.monitors) {
      left = std::min<std::int64_t>(left, m.left);
      top = std::min<std::int64_t>(top, m.top);
      right = std::max<std::int64_t>(right, std::int64_t(m.left) + m.width);
      bottom = std::max<std::int64_t>(bottom, std::int64_t(m.top) + m.height);
    }
  }
  ScreenRect cut = whole;
  // The spans are divisors in the scaling below, so an empty box must not get that far.
  if (chosen && right > left && bottom > top && picture.width > 0 && picture.height > 0) {
    // Monitors in logical pixels and a picture in physical ones differ by the session's scale.
    const auto scale = [](std::int64_t value, std::int64_t from, std::uint32_t to) {
      return value * std::int64_t(to) / from;
    };
    // Both edges are scaled, rather than position and size, so neighbouring monitors meet without
    // gap or overlap despite rounding down. With a box 150 wide and a picture of 300, edges 100
    // and 150 become 200 and 300. An edge at the box's end lands exactly on the picture's end, so
    // the cut stays inside it.
    const std::int64_t x0 = scale(chosen->left - left, right - left, picture.width);
    const std::int64_t y0 = scale(chosen->top - top, bottom - top, picture.height);
    const std::int64_t x1 = scale(std::int64_t(chosen->left) + chosen->width - left, right - left, picture.width);
    const std::int64_t y1 = scale(std::int64_t(chosen->top) + chosen->height - top, bottom - top, picture.height);
    // A monitor so small that rounding leaves it no pixels falls back to the whole picture.
    if (x1 > x0 && y1 > y0) {
      cut = {static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0), static_cast<std::uint32_t>(x1 - x0),
             static_cast<std::uint32_t>(y1 - y0)};
    }
  }

  ScreenShot shot;
  // The position is the monitor's own in layout coordinates, but the size counts picture pixels,
  // so it always agrees with the length of `rgba`.
  shot.monitor = {chosen ? chosen->left : 0, chosen ? chosen->top : 0, cut.width, cut.height};
  shot.rgba.resize(std::size_t(cut.width) * cut.height * 4);
  const std::size_t row_bytes = std::size_t(cut.width) * 4;
  for (std::uint32_t row = 0; row < cut.height; ++row) {
    const std::size_t from = ((std::size_t(cut.top) + row) * picture.width + std::size_t(cut.left)) * 4;
    std::memcpy(shot.rgba.data() + row * row_bytes, picture.rgba.data() + from, row_bytes);
  }
  return shot;
}

}  // namespace vt::platform
