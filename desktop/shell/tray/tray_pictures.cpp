/*
 * Draws the tray icon's pictures in code instead of loading them: a coloured disc with a white
 * sign made of line segments. Each pixel's colour and alpha come from its distance to the shapes,
 * which gives soft edges without a graphics library. All pictures are drawn together on the first
 * request and kept, so later calls only choose one by level.
 */
#include "desktop/shell/tray/tray_pictures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace vt::shell {
namespace {

constexpr int kSide = 32;

struct Segment {
  float x1, y1, x2, y2;
};

struct Look {
  std::array<std::uint8_t, 3> disc;
  std::vector<Segment> sign;  // drawn in white over the disc
};

// Projects the point onto the line and clamps the result to the segment's ends, which gives the
// strokes round caps. A segment of zero length would divide by zero, so it counts as its first
// point.
float distance_to(const Segment& s, float x, float y) {
  const float dx = s.x2 - s.x1, dy = s.y2 - s.y1;
  const float length2 = dx * dx + dy * dy;
  float t = length2 > 0 ? ((x - s.x1) * dx + (y - s.y1) * dy) / length2 : 0.f;
  t = std::clamp(t, 0.f, 1.f);
  return std::hypot(x - (s.x1 + t * dx), y - (s.y1 + t * dy));
}

// Coverage from a signed distance, one pixel of soft edge.
float cover(float inside_by) { return std::clamp(inside_by + 0.5f, 0.f, 1.f); }

webshell::TrayImage draw(const Look& look) {
  webshell::TrayImage image;
  image.width = kSide;
  image.height = kSide;
  image.rgba.resize(static_cast<std::size_t>(kSide) * kSide * 4);
  constexpr float kCentre = kSide / 2.f, kRadius = kSide / 2.f - 1.f, kStroke = 3.2f;
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      // Measured at the pixel's centre, hence the added half.
      const float px = x + .5f, py = y + .5f;
      const float disc = cover(kRadius - std::hypot(px - kCentre, py - kCentre));
      float sign = 0;
      // The strongest stroke wins; adding them up would make crossings and joints too bright at
      // their edges.
      for (const Segment& s : look.sign) sign = std::max(sign, cover(kStroke / 2 - distance_to(s, px, py)));
      std::uint8_t* out = &image.rgba[(static_cast<std::size_t>(y) * kSide + x) * 4];
      // Blends from the disc's colour to white: 220 stays 220 at sign 0 and becomes 255 at sign 1.
      for (int c = 0; c < 3; ++c) out[c] = static_cast<std::uint8_t>(std::lround(look.disc[c] + (255 - look.disc[c]) * sign));
      // Alpha follows the disc alone, so a sign must lie within its radius of 15 to be seen.
      out[3] = static_cast<std::uint8_t>(std::lround(255 * disc));
    }
  }
  return image;
}

struct Pictures {
  webshell::TrayImage ok = draw({{15, 159, 110}, {{9, 16.5f, 14, 21.5f}, {14, 21.5f, 23, 11}}});
  webshell::TrayImage busy = draw({{59, 91, 219}, {{16, 9, 16, 23}, {16, 9, 10.5f, 14.5f}, {16, 9, 21.5f, 14.5f}}});
  // The second segment has no length and draws a round dot, the point of the exclamation mark.
  webshell::TrayImage warn = draw({{217, 119, 6}, {{16, 8.5f, 16, 17.5f}, {16, 23, 16, 23}}});
  webshell::TrayImage error = draw({{220, 38, 38}, {{11, 11, 21, 21}, {21, 11, 11, 21}}});
  webshell::TrayImage paused = draw({{100, 110, 135}, {{12.5f, 10, 12.5f, 22}, {19.5f, 10, 19.5f, 22}}});
  webshell::TrayImage off = draw({{150, 156, 172}, {{10, 16, 22, 16}}});
};

// A local static is initialised once even when threads race for it, and the references handed out
// stay valid while the program runs.
const Pictures& pictures() {
  static const Pictures drawn;
  return drawn;
}

}  // namespace

const webshell::TrayImage& tray_picture(std::string_view level) {
  const Pictures& p = pictures();
  if (level == "off") return p.off;
  if (level == "busy") return p.busy;
  if (level == "warn") return p.warn;
  if (level == "error") return p.error;
  if (level == "paused") return p.paused;
  return p.ok;
}

}  // namespace vt::shell
