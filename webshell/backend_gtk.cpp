// Windows on GTK 3 with a WebKitGTK web view each. Pages come from the page set through the
// custom page scheme (registered as secure, CSP header on HTML); navigation away from the app's
// origin, new windows and file drops that would navigate are refused; page messages arrive
// through one script message handler with reply, tagged with the window's token.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <utility>

#include "base/translate.h"
#include "webshell/backend.h"
#include "webshell/bridge_script.h"
#include "webshell/csp.h"
#include "webshell/file_drop_gtk.h"
#include "webshell/script_dialogs_gtk.h"
#include "webshell/web_context_gtk.h"
#include "webshell/window_frame_gtk.h"

namespace vt::webshell {
namespace {

using nlohmann::json;

// The signal detail in create_window, script-message-with-reply-received::vtshell, must spell this
// same name, or messages from the page reach no handler.
constexpr char kHandlerName[] = "vtshell";

// Eight 32-bit words become 64 hex digits, lowest byte first within each word: 0x12345678 is
// written as 78563412. create_window gives the result to the bridge script, and on_message
// compares it with what the page sends back.
std::string random_token() {
  std::random_device device;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 8; ++i) {
    uint32_t word = device();
    for (int j = 0; j < 4; ++j) {
      token += kHex[(word >> (8 * j + 4)) & 15];
      token += kHex[(word >> (8 * j)) & 15];
    }
  }
  return token;
}

// A missing property and one that is not a string both give an empty result, so callers need no
// separate type check. The object must really be a JavaScript object; on_message tests that first.
// The property value and its text are owned here and released before returning.
std::string js_string(JSCValue* object, const char* name) {
  if (!jsc_value_object_has_property(object, name)) return {};
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::string out;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    out = text;
    g_free(text);
  }
  g_object_unref(value);
  return out;
}

// Script messages lose binary values on their way out of the web process, so the bridge sends
// a raw body as Base64 text.
std::optional<std::string> js_bytes(JSCValue* object, const char* name) {
  // An absent property means no body at all, which stays distinct from a body of zero bytes.
  if (!jsc_value_object_has_property(object, name)) return std::nullopt;
  const std::string text = js_string(object, name);
  gsize size = 0;
  guchar* data = g_base64_decode(text.c_str(), &size);
  // The size is passed on explicitly because the decoded bytes may contain zeros.
  std::string out(reinterpret_cast<const char*>(data), size);
  g_free(data);
  return out;
}

int scaled(int logical, int scale) { return logical * scale; }

// GDK measures in logical pixels while the rest of the shell works in physical ones. At scale 2, a
// rectangle at x 100 with width 800 becomes x 200 with width 1600.
Rect physical(const GdkRectangle& r, int scale) {
  return {{r.x * scale, r.y * scale}, {r.width * scale, r.height * scale}};
}

Monitor monitor_of(GdkMonitor* monitor) {
  Monitor out;
  const char* model = gdk_monitor_get_model(monitor);
  // GDK may know no model for a monitor, and a std::string must not be built from null.
  out.name = model ? model : "";
  int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle area, work;
  gdk_monitor_get_geometry(monitor, &area);
  gdk_monitor_get_workarea(monitor, &work);
  out.area = physical(area, scale);
  out.work_area = physical(work, scale);
  out.scale = scale;
  return out;
}

class GtkBackend;

// The window's property _VT_PAINTED counts the paints its page announced, so that a program
// watching the X server sees the page on the screen without reading pixels.
void set_painted_mark(GtkWidget* window, int count) {
  // Xlib reads format 32 property data as an array of long, whatever the size of long, so the
  // count is widened before its address is passed on.
  const long paints = count;
  GdkWindow* gdk = gtk_widget_get_window(window);
  // A window has no GdkWindow until it is realized, so there is nothing yet to carry the property.
  if (!gdk) return;
  gdk_property_change(gdk, gdk_atom_intern_static_string("_VT_PAINTED"), gdk_atom_intern_static_string("CARDINAL"),
                      32, GDK_PROP_MODE_REPLACE, reinterpret_cast<const guchar*>(&paints), 1);
}

// One open window. Every signal handler gets the raw address of this record as its data, so it
// lives behind a unique_ptr whose move into the map leaves the address unchanged. The handlers
// have to be disconnected before the record is freed.
struct Win {
  GtkBackend* backend = nullptr;
  WindowRecord record;
  std::string token;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::unique_ptr<WindowFrame> frame;
  // These two flags follow window-state-event, not the calls in act: minimizing and maximizing are
  // requests to the window manager, and the flags change when the event reports the outcome.
  bool minimized = false;
  bool maximized = false;
  int paints = 0;
};

class GtkBackend final : public Backend {
 public:
  explicit GtkBackend(ShellCore& core) : core_(core), contexts_(core) {}

  ~GtkBackend() override {
    // Destroying a window calls back into windows_; take them out first.
    auto windows = std::move(windows_);
    // With the handlers disconnected below, on_destroy does not run for these windows, so the core
    // gets no Destroyed events while the backend is going away.
    windows_.clear();
    for (auto& [label, win] : windows) {
      g_signal_handlers_disconnect_by_data(win->window, win.get());
      g_signal_handlers_disconnect_by_data(win->view, win.get());
      WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(win->view);
      g_signal_handlers_disconnect_by_data(manager, win.get());
      gtk_widget_destroy(win->window);
    }
  }

  // Builds the window from the inside out: content manager with bridge script, web view, then the
  // top-level window around it. The order matters, since the script has to be in place before the
  // page loads, and the realize handler has to be connected before Show realizes the window.
  Status create_window(const WindowRecord& record) override {
    WebKitWebContext* context = contexts_.for_folder(record.data_dir);
    auto win = std::make_unique<Win>();
    win->backend = this;
    win->record = record;
    win->token = random_token();

    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName,
                                                                           nullptr);
    g_signal_connect(manager, "script-message-with-reply-received::vtshell",
                     G_CALLBACK(&GtkBackend::on_message), win.get());
    std::string source = bridge_script(win->token, core_.config().page_scheme);
    // Top frame only, so frames embedded in the page receive neither the bridge nor the token.
    // Injection at document start puts the bridge in place before the page's own scripts run.
    WebKitUserScript* script = webkit_user_script_new(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);

    // Both properties can be set only while the view is being constructed, hence g_object_new with
    // properties. The view takes its own reference to the manager, so the local one is dropped
    // afterwards.
    win->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                             "user-content-manager", manager, nullptr));
    g_object_unref(manager);
    WebKitSettings* settings = webkit_web_view_get_settings(win->view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // The variable only has to exist; its value is not looked at.
    if (g_getenv("VT_WEBSHELL_CONSOLE")) {
      webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    }
    g_signal_connect(win->view, "decide-policy", G_CALLBACK(&GtkBackend::on_decide_policy), win.get());
    g_signal_connect(win->view, "create", G_CALLBACK(&GtkBackend::on_create), win.get());
    g_signal_connect(win->view, "load-changed", G_CALLBACK(&GtkBackend::on_load_changed), win.get());
    g_signal_connect(win->view, "script-dialog", G_CALLBACK(&GtkBackend::on_script_dialog), win.get());
    deliver_file_drops(win->view, core_, record.label);

    win->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(win->window);
    gtk_window_set_title(window, record.title.c_str());
    gtk_window_set_decorated(window, record.decorations);
    gtk_window_set_resizable(window, record.resizable);
    gtk_window_set_keep_above(window, record.always_on_top);
    gtk_window_set_skip_taskbar_hint(window, record.skip_taskbar);
    gtk_window_set_skip_pager_hint(window, record.skip_taskbar);
    gtk_window_set_focus_on_map(window, record.focus);
    // The record's size goes to GTK as it is, in logical pixels, whereas set_inner_size takes
    // physical ones. A width of 800 on a monitor of scale 2 therefore shows up as 1600 in state().
    gtk_window_set_default_size(window, record.inner_size.width, record.inner_size.height);
    if (record.centred) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (record.min_inner_size) {
      // The size request holds even without a window manager; the hints tell one that exists.
      gtk_widget_set_size_request(GTK_WIDGET(win->view), record.min_inner_size->width,
                                  record.min_inner_size->height);
      GdkGeometry hints{};
      hints.min_width = record.min_inner_size->width;
      hints.min_height = record.min_inner_size->height;
      gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(win->view));
    // The last argument is true only for a resizable window without decorations, which has no
    // window manager border to be resized by.
    win->frame = std::make_unique<WindowFrame>(window, GTK_WIDGET(win->view), !record.decorations && record.resizable);
    // Showing a top-level window does not show its children, and act shows only the window, so the
    // view is made visible here.
    gtk_widget_show(GTK_WIDGET(win->view));
    g_signal_connect(win->window, "realize", G_CALLBACK(&GtkBackend::on_realize), win.get());
    g_signal_connect(win->window, "delete-event", G_CALLBACK(&GtkBackend::on_delete), win.get());
    g_signal_connect(win->window, "focus-in-event", G_CALLBACK(&GtkBackend::on_focus_in), win.get());
    g_signal_connect(win->window, "focus-out-event", G_CALLBACK(&GtkBackend::on_focus_out), win.get());
    g_signal_connect(win->window, "window-state-event", G_CALLBACK(&GtkBackend::on_window_state),
                     win.get());
    g_signal_connect(win->window, "destroy", G_CALLBACK(&GtkBackend::on_destroy), win.get());

    std::string page = record.page;
    // The slash is added back when the address is joined, so both /index.html and index.html end
    // up as the origin followed by /index.html. An empty page asks for the root of the origin.
    if (!page.empty() && page[0] == '/') page.erase(0, 1);
    const std::string uri = core_.app_origin() + "/" + page;
    webkit_web_view_load_uri(win->view, uri.c_str());

    // The record has to be in the map before act is called, because act finds the window by its
    // label. The local pointer is empty from here on.
    windows_[record.label] = std::move(win);
    if (record.visible) return act(record.label, WindowAction::Show);
    return ok();
  }

  // The labels come in the sorted order of the map, not in the order the windows were opened.
  std::vector<std::string> labels() const override {
    std::vector<std::string> out;
    for (const auto& [label, win] : windows_) out.push_back(label);
    return out;
  }

  // An unknown label is the only failure. Otherwise success means that the request was passed to
  // GTK, not that the window manager has already carried it out.
  Status act(const std::string& label, WindowAction action) override {
    Win* win = find(label);
    if (!win) return window_not_found(label);
    GtkWindow* window = GTK_WINDOW(win->window);
    switch (action) {
      case WindowAction::Show:
        gtk_widget_show(win->window);
        // Presenting raises the window and asks for the keyboard focus, so a window created
        // without focus is merely shown.
        if (win->record.focus) gtk_window_present(window);
        break;
      case WindowAction::Hide:
        gtk_widget_hide(win->window);
        break;
      case WindowAction::Focus:
        gtk_widget_show(win->window);
        // A minimized window has to be brought back first, since showing it again does not undo
        // minimizing.
        gtk_window_deiconify(window);
        gtk_window_present(window);
        break;
      case WindowAction::Minimize:
        gtk_window_iconify(window);
        break;
      case WindowAction::Unminimize:
        gtk_window_deiconify(window);
        break;
      case WindowAction::ToggleMaximize:
        // For a window that must not be maximized the call does nothing and still reports success.
        if (!win->record.resizable || !win->record.maximizable) break;
        if (win->maximized) {
          gtk_window_unmaximize(window);
        } else {
          gtk_window_maximize(window);
        }
        break;
      case WindowAction::StartDragging:
        win->frame->arm_move();
        break;
      case WindowAction::Destroy:
        // The destroy signal is emitted inside this call, and on_destroy frees the record, so win
        // must not be touched afterwards.
        gtk_widget_destroy(win->window);
        break;
      case WindowAction::Fullscreen:
        // On the monitor the window lies on; a window manager keeps a plain window off its panels.
        gtk_window_fullscreen(window);
        break;
      case WindowAction::MarkPainted:
        mark_painted(*win);
        break;
    }
    return ok();
  }

  Status set_title(const std::string& label, const std::string& title) override {
    Win* win = find(label);
    if (!win) return window_not_found(label);
    gtk_window_set_title(GTK_WINDOW(win->window), title.c_str());
    return ok();
  }

  // The position comes in physical pixels and GTK wants logical ones. The division drops the
  // remainder: at scale 2, x 301 is sent as 150, which corresponds to physical 300.
  Status set_outer_position(const std::string& label, Position p) override {
    Win* win = find(label);
    if (!win) return window_not_found(label);
    const int scale = gtk_widget_get_scale_factor(win->window);
    gtk_window_move(GTK_WINDOW(win->window), p.x / scale, p.y / scale);
    return ok();
  }

  Status set_inner_size(const std::string& label, Size s) override {
    Win* win = find(label);
    if (!win) return window_not_found(label);
    const int scale = gtk_widget_get_scale_factor(win->window);
    // GTK accepts only positive sizes. A height of 1 at scale 2 would divide to 0, so each side is
    // held at 1 or more.
    gtk_window_resize(GTK_WINDOW(win->window), std::max(1, s.width / scale),
                      std::max(1, s.height / scale));
    return ok();
  }

  // Puts together what GTK reports now, the flags kept by on_window_state and the stored record.
  // Sizes and positions are scaled up to physical pixels on the way out, the reverse of what the
  // two setters do.
  Result<WindowState> state(const std::string& label) const override {
    const Win* win = find(label);
    if (!win) return window_not_found(label);
    GtkWindow* window = GTK_WINDOW(win->window);
    WindowState s;
    const int scale = gtk_widget_get_scale_factor(win->window);
    s.scale = scale;
    s.title = gtk_window_get_title(window) ? gtk_window_get_title(window) : "";
    s.visible = gtk_widget_get_visible(win->window);
    s.focused = gtk_window_is_active(window);
    s.minimized = win->minimized;
    s.maximized = win->maximized;
    s.decorated = gtk_window_get_decorated(window);
    s.resizable = gtk_window_get_resizable(window);
    s.always_on_top = win->record.always_on_top;
    s.paints = win->paints;
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    s.inner_size = {scaled(width, scale), scaled(height, scale)};
    GdkWindow* gdk = gtk_widget_get_window(win->window);
    if (gdk && gtk_widget_get_realized(win->window)) {
      GdkRectangle frame;
      // The frame extents include the window manager's border and title bar, while the origin
      // below is that of the content. With the frame at y 100 and a title bar of 30, scale 2 gives
      // an outer y of 200 and an inner y of 260.
      gdk_window_get_frame_extents(gdk, &frame);
      s.outer_position = {scaled(frame.x, scale), scaled(frame.y, scale)};
      s.outer_size = {scaled(frame.width, scale), scaled(frame.height, scale)};
      int x = 0, y = 0;
      gdk_window_get_origin(gdk, &x, &y);
      s.inner_position = {scaled(x, scale), scaled(y, scale)};
    } else {
      // Before the window is realized there is no frame to measure, so inner and outer values are
      // reported as equal.
      int x = 0, y = 0;
      gtk_window_get_position(window, &x, &y);
      s.outer_position = s.inner_position = {scaled(x, scale), scaled(y, scale)};
      s.outer_size = s.inner_size;
    }
    return s;
  }

  Result<Monitor> current_monitor(const std::string& label) const override {
    const Win* win = find(label);
    if (!win) return window_not_found(label);
    GdkDisplay* display = gdk_display_get_default();
    GdkWindow* gdk = gtk_widget_get_window(win->window);
    // A window that has not been realized lies on no monitor. The search then falls back to the
    // primary monitor, then to the first one listed, and fails only if the display has none. Some
    // displays name no primary monitor, which is why the last step exists.
    GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return fail(tr("Монитор не найден"), FailureKind::NotFound);
    return monitor_of(monitor);
  }

  std::vector<Monitor> monitors() const override {
    std::vector<Monitor> out;
    GdkDisplay* display = gdk_display_get_default();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      out.push_back(monitor_of(gdk_display_get_monitor(display, i)));
    }
    return out;
  }

  // Uses the first listed monitor when the display names no primary one, and gives no value only
  // when there are no monitors.
  std::optional<Monitor> primary_monitor() const override {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::nullopt;
    return monitor_of(monitor);
  }

  Result<Position> cursor_position() const override {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return fail(tr("Указатель мыши недоступен"), FailureKind::Unavailable);
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
    // The pointer position is logical, so it is multiplied by the scale of the monitor under the
    // pointer: (400, 300) on a monitor of scale 2 becomes (800, 600).
    const int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
    return Position{x * scale, y * scale};
  }

  // Sends an event to the page without waiting for a result; an unknown label is silently ignored.
  // The payload arrives in the page as JSON text, not as an object.
  void deliver_event(const std::string& label, const std::string& event,
                     const std::string& payload_json) override {
    Win* win = find(label);
    if (!win) return;
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    // Name and payload travel as arguments of the function, not pasted into its source, so quotes
    // or line breaks in them cannot change the script.
    g_variant_dict_insert_value(&dict, "e", g_variant_new_string(event.c_str()));
    g_variant_dict_insert_value(&dict, "p", g_variant_new_string(payload_json.c_str()));
    // The script tests for the dispatcher first, so a document that has not defined it raises no
    // error. The length of -1 means the source ends at its null character, and the call takes over
    // the floating variant from the dictionary.
    webkit_web_view_call_async_javascript_function(
        win->view, "if (window.__vtDispatch) window.__vtDispatch(e, p);", -1,
        g_variant_dict_end(&dict), nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  // The callback is called once: immediately when the label is unknown, otherwise later from
  // on_snapshot when WebKit has finished. Only the visible part of the page is captured.
  void snapshot(const std::string& label, std::function<void(Result<std::string>)> done) override {
    Win* win = find(label);
    if (!win) {
      done(window_not_found(label));
      return;
    }
    // WebKit carries just a plain pointer, so the callback moves to the heap; on_snapshot takes
    // ownership and deletes it.
    auto* callback = new std::function<void(Result<std::string>)>(std::move(done));
    webkit_web_view_get_snapshot(win->view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                 WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                 &GtkBackend::on_snapshot, callback);
  }

 private:
  // The count goes up even if the window cannot carry the property yet, so state() and the next
  // successful mark include that paint.
  static void mark_painted(Win& win) {
    ++win.paints;
    set_painted_mark(win.window, win.paints);
  }

  // The pointer is valid only until the window is destroyed, so it must not be kept across calls
  // that may close the window.
  Win* find(const std::string& label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }

  // Turns a page message into a PageCall for the core. Token and arguments are checked here, and a
  // message that fails is rejected through the same responder the core would use. Each path
  // returns TRUE, which tells WebKit that the reply is taken care of, even if it comes later.
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer data) {
    auto* win = static_cast<Win*>(data);
    GtkBackend* self = win->backend;
    JSCContext* context = jsc_value_get_context(message);
    // The answer may come long after this handler has returned, so the context and the reply are
    // each kept alive by a reference, released once the value has been handed over.
    g_object_ref(context);
    webkit_script_message_reply_ref(reply);
    // The name is read before the token is checked because the responder needs it even for a
    // rejection.
    const std::string name = jsc_value_is_object(message) ? js_string(message, "n") : std::string();
    Responder responder(name, [reply, context](Reply answer) {
      // The text is built on the answering thread, and only this plain string and the two held
      // pointers cross to the main loop.
      auto* body = new std::string(reply_text(answer));
      struct Pending {
        WebKitScriptMessageReply* reply;
        JSCContext* context;
        std::string* body;
      };
      // WebKit objects belong to the main thread; an answer may come from any thread.
      g_idle_add(
          [](gpointer p) -> gboolean {
            auto* pending = static_cast<Pending*>(p);
            JSCValue* value = jsc_value_new_string(pending->context, pending->body->c_str());
            webkit_script_message_reply_return_value(pending->reply, value);
            g_object_unref(value);
            webkit_script_message_reply_unref(pending->reply);
            g_object_unref(pending->context);
            delete pending->body;
            delete pending;
            return G_SOURCE_REMOVE;
          },
          new Pending{reply, context, body});
    });

    // The object test comes first because js_string may only be used on an object.
    if (!jsc_value_is_object(message) || js_string(message, "t") != win->token) {
      responder.reject(tr("Вызов отклонён: он пришёл не от страницы окна"));
      return TRUE;
    }
    PageCall call;
    call.window = win->record.label;
    const char* uri = webkit_web_view_get_uri(win->view);
    // The origin is that of the address the view itself holds, not something the message claims. A
    // view without an address yields null, which is replaced before parsing.
    call.origin = origin_of(uri ? uri : "");
    const std::string kind = js_string(message, "k");
    call.operation = kind == "op";
    call.name = name;
    call.body = js_bytes(message, "b");
    // Parsing with exceptions turned off gives a discarded value for malformed text. An object
    // passes, null becomes an empty object, and an array such as [1] is rejected along with broken
    // JSON.
    json args = json::parse(js_string(message, "a"), nullptr, false);
    if (args.is_discarded() || !(args.is_object() || args.is_null())) {
      responder.reject(tr("Команда {command}: аргументы должны быть объектом",
                                {{"command", name}}));
      return TRUE;
    }
    call.args = args.is_null() ? json::object() : std::move(args);
    self->core_.on_page_call(std::move(call), std::move(responder));
    return TRUE;
  }

  // Returning FALSE leaves the decision to WebKit's default, which is what happens for response
  // checks and for navigation within the app's origin. TRUE means the decision was made here, and
  // each such case is a refusal.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    auto* win = static_cast<Win*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    if (origin_of(uri ? uri : "") == win->backend->core_.app_origin()) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // Returning no widget tells WebKit that no view was made for the request, so window.open yields
  // no window.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    return show_script_dialog(dialog, GTK_WINDOW(static_cast<Win*>(data)->window));
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* win = static_cast<Win*>(data);
    // Commit is the moment the new document replaces the old one. It also happens on the first
    // load and on a reload, so the core hears of those too.
    if (event == WEBKIT_LOAD_COMMITTED) win->backend->core_.on_page_reset(win->record.label);
  }

  static void on_realize(GtkWidget* widget, gpointer data) {
    auto* win = static_cast<Win*>(data);
    // The window manager functions can be set only on a GdkWindow, which exists from realization
    // on; that is why this is not done in create_window.
    if (win->record.maximizable) return;
    GdkWindow* gdk = gtk_widget_get_window(widget);
    // With GDK_FUNC_ALL the listed functions are the ones taken away.
    if (gdk) gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(GDK_FUNC_ALL | GDK_FUNC_MAXIMIZE));
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* win = static_cast<Win*>(data);
    // The core decides: it asks the program and destroys the window itself when allowed.
    std::string label = win->record.label;
    // The label is a copy because this call may destroy the window, and with it the record the
    // label came from. Returning TRUE then keeps GTK from destroying the window by default.
    win->backend->core_.on_close_requested(label);
    return TRUE;
  }

  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* win = static_cast<Win*>(data);
    win->backend->core_.on_window_event({win->record.label, WindowEventKind::Focused});
    // FALSE lets GTK's own focus handling run as well; the same holds for on_focus_out and
    // on_window_state.
    return FALSE;
  }

  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    auto* win = static_cast<Win*>(data);
    win->backend->core_.on_window_event({win->record.label, WindowEventKind::Unfocused});
    return FALSE;
  }

  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* win = static_cast<Win*>(data);
    win->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    win->maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    return FALSE;
  }

  // Runs for each window that is destroyed while the backend is alive, whether through act or by
  // GTK itself, and is where its record leaves the map.
  static void on_destroy(GtkWidget*, gpointer data) {
    auto* win = static_cast<Win*>(data);
    GtkBackend* self = win->backend;
    const std::string label = win->record.label;
    auto it = self->windows_.find(label);
    // The label alone is not enough: the entry under it must be this very record before it is
    // removed.
    if (it == self->windows_.end() || it->second.get() != win) return;
    // Ownership moves to a local, so the record outlives the disconnecting below and is freed on
    // return. The map entry goes first, so a core that asks about this label while handling
    // Destroyed finds no window.
    std::unique_ptr<Win> owned = std::move(it->second);
    self->windows_.erase(it);
    // Nothing of this window may call back into the freed record.
    g_signal_handlers_disconnect_by_data(win->window, win);
    g_signal_handlers_disconnect_by_data(win->view, win);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(win->view), win);
    self->core_.on_window_event({label, WindowEventKind::Destroyed});
  }

  static void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
    // Taking ownership at the top frees the callback on the failure path as well as on success.
    std::unique_ptr<std::function<void(Result<std::string>)>> done(
        static_cast<std::function<void(Result<std::string>)>*>(data));
    GError* error = nullptr;
    cairo_surface_t* surface =
        webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!surface) {
      std::string message = error ? error->message : "";
      if (error) g_error_free(error);
      (*done)(fail(tr("Не удалось снять окно: {error}", {{"error", message}}),
                   FailureKind::Unavailable));
      return;
    }
    std::string png;
    // Cairo hands over the PNG in pieces, and each is appended to the string, so no temporary file
    // is needed.
    cairo_surface_write_to_png_stream(
        surface,
        [](void* closure, const unsigned char* bytes, unsigned int length) {
          static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(bytes), length);
          return CAIRO_STATUS_SUCCESS;
        },
        &png);
    cairo_surface_destroy(surface);
    (*done)(std::move(png));
  }

  // Held by reference, so the core has to outlive the backend.
  ShellCore& core_;
  std::map<std::string, std::unique_ptr<Win>> windows_;
  WebContexts contexts_;
};

}  // namespace

// Must succeed before any other GTK call. gtk_init_check reports a missing display as a result,
// where gtk_init would end the program.
Result<std::unique_ptr<Backend>> make_gtk_backend(ShellCore& core) {
  if (!gtk_init_check(nullptr, nullptr)) {
    return fail(tr("Нет доступа к экрану: окна программы открыть нельзя"),
                FailureKind::Unavailable);
  }
  // The icon is used only if its pixel data has exactly four bytes per pixel: 32 by 32 needs 4096
  // bytes, in rows of 128. The casts make the product a size_t, so large sides do not overflow
  // int. An icon that does not fit is skipped and the backend is still created.
  if (const auto& icon = core.config().default_window_icon;
      icon && icon->width > 0 && icon->height > 0 &&
      icon->rgba.size() == static_cast<size_t>(icon->width) * static_cast<size_t>(icon->height) * 4) {
    // g_bytes_new copies the pixels, so the icon does not depend on the configuration staying in
    // memory.
    GBytes* bytes = g_bytes_new(icon->rgba.data(), icon->rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon->width,
                                                  icon->height, icon->width * 4);
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(bytes);
  }
  return std::unique_ptr<Backend>(std::make_unique<GtkBackend>(core));
}

}  // namespace vt::webshell
