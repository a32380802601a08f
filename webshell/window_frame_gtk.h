// The frame of a window without the system's decorations, drawn by nobody: invisible grips of
// a few pixels along the edges and corners of a resizable window that start the window
// manager's resize, with the matching cursors, and moving the window from a page's drag region
// once the pointer has passed the drag threshold, so that a double press reaches the page.
// Internal to the GTK backend.
#pragma once

#include <gtk/gtk.h>

#include <optional>

namespace vt::webshell {

// How wide the grips are along an edge, and how far a corner's grip reaches along its edges,
// in logical pixels.
inline constexpr int kGripWidth = 6;
inline constexpr int kCornerReach = 16;

// Which edge or corner of a `width` × `height` area a point lies on, or none inside it.
std::optional<GdkWindowEdge> grip_at(double x, double y, int width, int height);

class WindowFrame {
 public:
  // Listens to the pointer over `view`, the window's only child; grips only when `resizable`.
  WindowFrame(GtkWindow* window, GtkWidget* view, bool resizable);
  ~WindowFrame();
  WindowFrame(const WindowFrame&) = delete;
  WindowFrame& operator=(const WindowFrame&) = delete;

  // The page's drag region was pressed: the move starts at the first motion past the
  // threshold while that press lasts; a press already released starts nothing.
  void arm_move();

 private:
  static gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_release(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer self);
  static gboolean on_leave(GtkWidget*, GdkEventCrossing* event, gpointer self);
  static gboolean on_enter(GtkWidget*, GdkEventCrossing* event, gpointer self);
  static void on_cursor_changed(GdkWindow*, GParamSpec*, gpointer self);

  std::optional<GdkWindowEdge> grip_under(double x, double y) const;
  void show_grip_cursor(std::optional<GdkWindowEdge> edge);

  GtkWindow* window_;
  GtkWidget* view_;
  bool resizable_;
  bool pressed_ = false;
  bool move_armed_ = false;
  double press_x_ = 0, press_y_ = 0;
  std::optional<GdkWindowEdge> cursor_edge_;
  GdkCursor* page_cursor_ = nullptr;  // the page's own cursor while a grip's is shown
  GdkWindow* watched_ = nullptr;      // the view's window, whose cursor changes are watched
};

}  // namespace vt::webshell
