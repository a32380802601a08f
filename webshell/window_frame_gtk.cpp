/*
 * Lets the user resize and move a window by the edges and title area of its web view, working from
 * the view's pointer events. A press on a grip starts a resize at once and is kept from the page.
 * Any other left press goes to the page, and becomes a window move only if arm_move is called
 * while the button is down and the pointer then travels far enough. Two flags, pressed_ and
 * move_armed_, carry that sequence from event to event. The cursor is swapped over a grip, with
 * the page's own kept aside until the pointer leaves it.
 */
#include "webshell/window_frame_gtk.h"

namespace vt::webshell {
namespace {

const char* cursor_name(GdkWindowEdge edge) {
  switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST: return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH: return "n-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST: return "ne-resize";
    case GDK_WINDOW_EDGE_WEST: return "w-resize";
    case GDK_WINDOW_EDGE_EAST: return "e-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST: return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH: return "s-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST: return "se-resize";
  }
  return "default";
}

}  // namespace

std::optional<GdkWindowEdge> grip_at(double x, double y, int width, int height) {
  // Pixels run from 0 to size minus 1: with a width of 800, x = 799 can be on the right grip and x
  // = 800 is outside.
  if (width <= 0 || height <= 0 || x < 0 || y < 0 || x >= width || y >= height) return std::nullopt;
  const bool left = x < kGripWidth, right = x >= width - kGripWidth;
  const bool top = y < kGripWidth, bottom = y >= height - kGripWidth;
  const bool near_left = x < kCornerReach, near_right = x >= width - kCornerReach;
  const bool near_top = y < kCornerReach, near_bottom = y >= height - kCornerReach;
  // Corners are tested before sides because a corner also lies on a side strip. It reaches
  // kCornerReach along either edge but stays kGripWidth deep, so a point near the corner yet
  // inside both strips' depth is no grip. In a window too small for separate corners, the first
  // match wins, top left foremost.
  if ((top && near_left) || (left && near_top)) return GDK_WINDOW_EDGE_NORTH_WEST;
  if ((top && near_right) || (right && near_top)) return GDK_WINDOW_EDGE_NORTH_EAST;
  if ((bottom && near_left) || (left && near_bottom)) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if ((bottom && near_right) || (right && near_bottom)) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (top) return GDK_WINDOW_EDGE_NORTH;
  if (bottom) return GDK_WINDOW_EDGE_SOUTH;
  if (left) return GDK_WINDOW_EDGE_WEST;
  if (right) return GDK_WINDOW_EDGE_EAST;
  return std::nullopt;
}

// The view is referenced so that the destructor can still disconnect from it; the window is only
// borrowed and must outlive the frame's use of it.
WindowFrame::WindowFrame(GtkWindow* window, GtkWidget* view, bool resizable)
    : window_(window), view_(GTK_WIDGET(g_object_ref(view))), resizable_(resizable) {
  gtk_widget_add_events(view_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                   GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
  // Connected before the web view's own handlers run, so a press on a grip never reaches the page.
  g_signal_connect(view_, "button-press-event", G_CALLBACK(&WindowFrame::on_press), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(&WindowFrame::on_release), this);
  g_signal_connect(view_, "motion-notify-event", G_CALLBACK(&WindowFrame::on_motion), this);
  g_signal_connect(view_, "leave-notify-event", G_CALLBACK(&WindowFrame::on_leave), this);
  g_signal_connect(view_, "enter-notify-event", G_CALLBACK(&WindowFrame::on_enter), this);
}

WindowFrame::~WindowFrame() {
  // The handlers carry a raw pointer to this object, so they must go before it does, on the view
  // and on the watched GdkWindow alike.
  g_signal_handlers_disconnect_by_data(view_, this);
  if (watched_) {
    g_signal_handlers_disconnect_by_data(watched_, this);
    g_object_unref(watched_);
  }
  if (page_cursor_) g_object_unref(page_cursor_);
  g_object_unref(view_);
}

void WindowFrame::arm_move() {
  // Whatever the page did with the press, the keys go to the page again (Ctrl+K after a click
  // on the title bar).
  gtk_widget_grab_focus(view_);
  // Copying pressed_ means a request that comes after the button was released arms nothing, and
  // later pointer movement cannot drag the window.
  move_armed_ = pressed_;
}

std::optional<GdkWindowEdge> WindowFrame::grip_under(double x, double y) const {
  if (!resizable_ || !gtk_window_get_resizable(window_)) return std::nullopt;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (!gdk) return std::nullopt;
  const auto state = gdk_window_get_state(gdk);
  // The window manager sets the size in these states, so the edges belong to the page.
  if (state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED)) return std::nullopt;
  return grip_at(x, y, gtk_widget_get_allocated_width(view_), gtk_widget_get_allocated_height(view_));
}

void WindowFrame::show_grip_cursor(std::optional<GdkWindowEdge> edge) {
  GdkWindow* gdk = gtk_widget_get_window(view_);
  // Motion events repeat for every few pixels, so an unchanged edge ends here.
  if (!gdk || edge == cursor_edge_) return;
  // The watch starts with the first grip shown and moves along if the view has been given another
  // GdkWindow.
  if (gdk != watched_) {
    if (watched_) {
      g_signal_handlers_disconnect_by_data(watched_, this);
      g_object_unref(watched_);
    }
    watched_ = GDK_WINDOW(g_object_ref(gdk));
    g_signal_connect(watched_, "notify::cursor", G_CALLBACK(&WindowFrame::on_cursor_changed), this);
  }
  const auto shown = cursor_edge_;
  cursor_edge_ = edge;  // before the change, which the watch sees
  if (edge) {
    // Only the step from page to grip saves the cursor. Going from "n-resize" to "ne-resize", the
    // current one is a grip's and would overwrite the page's.
    if (!shown) {
      page_cursor_ = gdk_window_get_cursor(gdk);
      if (page_cursor_) g_object_ref(page_cursor_);
    }
    GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(gdk), cursor_name(*edge));
    gdk_window_set_cursor(gdk, cursor);
    if (cursor) g_object_unref(cursor);
  } else {
    // The field is cleared first and the local keeps the reference until the window has taken the
    // cursor. A null one makes the window use its parent's cursor.
    GdkCursor* page = page_cursor_;
    page_cursor_ = nullptr;
    gdk_window_set_cursor(gdk, page);
    if (page) g_object_unref(page);
  }
}

// The web view sets the page's cursor whenever the page's changes, and that answer comes late:
// over a grip, the grip's cursor stays and the page's is kept for when the pointer leaves it.
void WindowFrame::on_cursor_changed(GdkWindow* gdk, GParamSpec*, gpointer data) {
  auto* self = static_cast<WindowFrame*>(data);
  if (!self->cursor_edge_) return;
  GdkCursor* grip = gdk_cursor_new_from_name(gdk_window_get_display(gdk), cursor_name(*self->cursor_edge_));
  GdkCursor* now = gdk_window_get_cursor(gdk);
  // Setting a cursor fires this signal again, for the frame's own changes too. Finding the grip's
  // cursor already in place ends the round and keeps it from being saved as the page's.
  if (now != grip) {
    if (self->page_cursor_) g_object_unref(self->page_cursor_);
    self->page_cursor_ = now ? GDK_CURSOR(g_object_ref(now)) : nullptr;
    gdk_window_set_cursor(gdk, grip);
  }
  if (grip) g_object_unref(grip);
}

gboolean WindowFrame::on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<WindowFrame*>(data);
  if (event->button != 1) return FALSE;
  const auto edge = self->grip_under(event->x, event->y);
  // GDK sends double and triple clicks as extra events after the plain presses. Over a grip they
  // are swallowed like the press itself; elsewhere the page gets them, and the press state stays
  // as it was.
  if (event->type != GDK_BUTTON_PRESS) return edge ? TRUE : FALSE;
  if (edge) {
    // The window manager takes the pointer for the drag, so the state is reset now and does not
    // depend on a release arriving here.
    self->pressed_ = self->move_armed_ = false;
    gtk_window_begin_resize_drag(self->window_, *edge, 1, static_cast<int>(event->x_root),
                                 static_cast<int>(event->y_root), event->time);
    return TRUE;
  }
  self->pressed_ = true;
  // Each press starts unarmed: the page sees it first, and arm_move has to be called anew.
  self->move_armed_ = false;
  self->press_x_ = event->x;
  self->press_y_ = event->y;
  return FALSE;
}

gboolean WindowFrame::on_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<WindowFrame*>(data);
  if (event->button == 1) self->pressed_ = self->move_armed_ = false;
  return FALSE;
}

gboolean WindowFrame::on_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
  auto* self = static_cast<WindowFrame*>(data);
  if (self->pressed_) {
    // An unarmed press is the page's own, such as a text selection, so its motion passes through
    // with no grip check.
    if (!self->move_armed_ || !(event->state & GDK_BUTTON1_MASK)) return FALSE;
    // Small jitter stays a click: with a threshold of 8, a press at x = 100 moved to 105 does
    // nothing, while 109 starts the move.
    if (!gtk_drag_check_threshold(self->view_, static_cast<int>(self->press_x_), static_cast<int>(self->press_y_),
                                  static_cast<int>(event->x), static_cast<int>(event->y)))
      return FALSE;
    self->pressed_ = self->move_armed_ = false;
    gtk_window_begin_move_drag(self->window_, 1, static_cast<int>(event->x_root), static_cast<int>(event->y_root),
                               event->time);
    return TRUE;
  }
  const auto edge = self->grip_under(event->x, event->y);
  self->show_grip_cursor(edge);
  // Over a grip the page gets no motion, so it does not react to a pointer that is about to
  // resize.
  return edge ? TRUE : FALSE;
}

gboolean WindowFrame::on_enter(GtkWidget*, GdkEventCrossing* event, gpointer data) {
  auto* self = static_cast<WindowFrame*>(data);
  // While a press is held the cursor is left alone, here and on leaving, as the page may be
  // dragging past the edge.
  if (!self->pressed_) self->show_grip_cursor(self->grip_under(event->x, event->y));
  return FALSE;
}

gboolean WindowFrame::on_leave(GtkWidget*, GdkEventCrossing*, gpointer data) {
  auto* self = static_cast<WindowFrame*>(data);
  if (!self->pressed_) self->show_grip_cursor(std::nullopt);
  return FALSE;
}

}  // namespace vt::webshell
