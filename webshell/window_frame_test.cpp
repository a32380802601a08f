// Where the invisible grips of an undecorated window lie.
#include "webshell/window_frame_gtk.h"

#include <gtest/gtest.h>

namespace vt::webshell {
namespace {

TEST(WindowGrips, EdgesAndCornersOfAFewPixelsAndNothingInside) {
  constexpr int w = 960, h = 640;
  struct Case {
    double x, y;
    std::optional<GdkWindowEdge> edge;
  };
  const Case cases[] = {
      {0, 0, GDK_WINDOW_EDGE_NORTH_WEST},
      {kCornerReach - 1, 0, GDK_WINDOW_EDGE_NORTH_WEST},  // along the top, still the corner
      {0, kCornerReach - 1, GDK_WINDOW_EDGE_NORTH_WEST},
      {kCornerReach, 0, GDK_WINDOW_EDGE_NORTH},
      {480, kGripWidth - 1, GDK_WINDOW_EDGE_NORTH},
      {480, kGripWidth, std::nullopt},
      {w - 1, 0, GDK_WINDOW_EDGE_NORTH_EAST},
      {w - 1, 320, GDK_WINDOW_EDGE_EAST},
      {w - kGripWidth, 320, GDK_WINDOW_EDGE_EAST},
      {w - kGripWidth - 1, 320, std::nullopt},
      {w - 1, h - 1, GDK_WINDOW_EDGE_SOUTH_EAST},
      {480, h - 1, GDK_WINDOW_EDGE_SOUTH},
      {0, h - 1, GDK_WINDOW_EDGE_SOUTH_WEST},
      {0, 320, GDK_WINDOW_EDGE_WEST},
      {kGripWidth, 320, std::nullopt},
      {480, 320, std::nullopt},
      // Outside the area (a grab's motion) and an area not laid out yet.
      {-1, 320, std::nullopt},
      {w, 320, std::nullopt},
      {480, h, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(grip_at(c.x, c.y, w, h), c.edge) << c.x << "," << c.y;
  EXPECT_EQ(grip_at(0, 0, 0, 0), std::nullopt);
}

}  // namespace
}  // namespace vt::webshell
