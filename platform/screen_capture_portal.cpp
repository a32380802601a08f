/*
 * Takes a picture of the screen through the desktop's screenshot portal over D-Bus and returns it
 * decoded. The portal answers in two steps: the method call returns a request handle, and a later
 * Response signal on that request carries the result code and the URI of a picture file. A private
 * connection and main context are therefore set up on the calling thread, the signal is subscribed
 * to before the call, and the context is run until the answer or a timeout. The file is then read,
 * deleted and decoded. The caller's thread is blocked throughout.
 */
#include "platform/screen_capture_portal.h"

#include <gio/gio.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>

#include "base/translate.h"

namespace vt::platform {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";

// Lets `unique_ptr` own GLib's reference-counted objects: each pointer stands for one reference,
// and null is never passed here.
struct Unref {
  void operator()(GDBusConnection* c) const { g_object_unref(c); }
  void operator()(GVariant* v) const { g_variant_unref(v); }
  void operator()(GMainContext* c) const { g_main_context_unref(c); }
};

std::string portal_unavailable(const std::string& why) {
  return tr("Портал снимков экрана недоступен: {error}", {{"error", why}});
}

// Frees the error, so the caller's pointer must not be used afterwards; null gives empty text.
std::string take_error(GError* error) {
  std::string text = error ? error->message : "";
  if (error) g_error_free(error);
  return text;
}

// The request object the portal will make for `token`, so that its signal is awaited before the
// call (a fast portal answers before the call returns).
std::string request_path(GDBusConnection* bus, const std::string& token) {
  // Needs a message bus connection, since a peer connection has no unique name. Sender ":1.42"
  // becomes "1_42", which makes the path end in `/request/1_42/` and the token.
  std::string sender = g_dbus_connection_get_unique_name(bus);
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

struct Answer {
  bool arrived = false;
  // Starts as nonzero because 0 means success.
  std::uint32_t code = 2;
  std::string uri;
};

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                 gpointer data) {
  auto* answer = static_cast<Answer*>(data);
  // The first answer wins. The type is checked first because `g_variant_get` requires the format
  // to match the value.
  if (answer->arrived || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
  GVariant* results = nullptr;
  g_variant_get(parameters, "(u@a{sv})", &answer->code, &results);
  const gchar* uri = nullptr;
  // "&s" lends a pointer into `results`, so the text is copied before `results` is released.
  if (results && g_variant_lookup(results, "uri", "&s", &uri) && uri) answer->uri = uri;
  if (results) g_variant_unref(results);
  answer->arrived = true;
}

// A connection of its own, so that its signals are dispatched on this thread's context and never
// on the main loop's.
struct PortalCall {
  // Declared first and so destroyed last, after the connection that uses it.
  std::unique_ptr<GMainContext, Unref> context{g_main_context_new()};
  std::unique_ptr<GDBusConnection, Unref> bus;
  guint subscription = 0;
  Answer answer;

  // GDBus delivers signals to the context that is the thread's default at the time of subscribing,
  // so this has to come before `listen`.
  PortalCall() { g_main_context_push_thread_default(context.get()); }
  ~PortalCall() {
    // The order matters: unsubscribe while the connection exists, close and release it, then run
    // what is still queued in the context while `answer` is alive. FALSE keeps the loop from
    // blocking. The pop comes last and must happen on the thread that did the push.
    if (subscription) g_dbus_connection_signal_unsubscribe(bus.get(), subscription);
    if (bus) g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
    bus.reset();
    while (g_main_context_iteration(context.get(), FALSE)) {
    }
    g_main_context_pop_thread_default(context.get());
  }
  // The subscription holds the address of `answer`, so the object must stay where it was made.
  PortalCall(const PortalCall&) = delete;
  PortalCall& operator=(const PortalCall&) = delete;

  // Holds one subscription at a time; listening to a new path drops the former one.
  void listen(const std::string& path) {
    if (subscription) g_dbus_connection_signal_unsubscribe(bus.get(), subscription);
    subscription = g_dbus_connection_signal_subscribe(bus.get(), nullptr, "org.freedesktop.portal.Request", "Response",
                                                      path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response,
                                                      &answer, nullptr);
  }
};

// `limit` applies to the method call and then afresh to the wait for the signal, so with 5 seconds
// the two can take up to 10.
Result<std::string> request_picture_uri(std::chrono::milliseconds limit) {
  PortalCall call;
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) return fail(portal_unavailable(take_error(error)), FailureKind::Unavailable);
  // The message bus flag makes GLib register with the bus, which assigns the unique name
  // `request_path` needs.
  call.bus.reset(g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error));
  g_free(address);
  if (!call.bus) return fail(portal_unavailable(take_error(error)), FailureKind::Unavailable);

  std::random_device random;
  const std::string token = "vt_shot_" + std::to_string(random());
  const std::string expected = request_path(call.bus.get(), token);
  call.listen(expected);

  // `g_variant_new` consumes the builder and the call takes over the floating parameters, so
  // neither is freed here.
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "interactive", g_variant_new_boolean(FALSE));
  std::unique_ptr<GVariant, Unref> reply(g_dbus_connection_call_sync(
      call.bus.get(), kPortal, kPortalPath, "org.freedesktop.portal.Screenshot", "Screenshot",
      g_variant_new("(sa{sv})", "", &options), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
      static_cast<int>(limit.count()), nullptr, &error));
  if (!reply) return fail(portal_unavailable(take_error(error)), FailureKind::Unavailable);
  const gchar* handle = nullptr;
  // `handle` points into `reply`, which has to outlive its use.
  g_variant_get(reply.get(), "(&o)", &handle);
  // Portals older than the handle token name the request themselves.
  if (handle && expected != handle && !call.answer.arrived) call.listen(handle);

  bool timed_out = false;
  // Attached to the private context, because that is the one being run below. The timer also wakes
  // the blocking iteration when no signal comes.
  GSource* timer = g_timeout_source_new(static_cast<guint>(limit.count()));
  g_source_set_callback(
      timer, [](gpointer flag) -> gboolean { *static_cast<bool*>(flag) = true; return G_SOURCE_REMOVE; }, &timed_out,
      nullptr);
  g_source_attach(timer, call.context.get());
  while (!call.answer.arrived && !timed_out) g_main_context_iteration(call.context.get(), TRUE);
  // The callback holds the address of the local `timed_out`, so the timer is detached before the
  // function returns, fired or not.
  g_source_destroy(timer);
  g_source_unref(timer);

  if (!call.answer.arrived) return fail(tr("Портал снимков экрана не ответил"), FailureKind::Unavailable);
  // Any nonzero code counts as a refusal, and so does a success without a URI.
  if (call.answer.code != 0 || call.answer.uri.empty()) {
    return fail(tr("Портал снимков экрана отказал в снимке"), FailureKind::Refused);
  }
  return call.answer.uri;
}

}  // namespace

Result<RgbaPixels> portal_screenshot(std::chrono::milliseconds limit) {
  auto uri = request_picture_uri(limit);
  if (!uri) return uri.error();
  gchar* local = g_filename_from_uri(uri->c_str(), nullptr, nullptr);
  if (!local) {
    return fail(tr("Портал снимков экрана прислал не картинку: {error}", {{"error", *uri}}));
  }
  const std::filesystem::path file(local);
  g_free(local);
  std::string bytes;
  {
    // The inner scope closes the file before it is removed. If it cannot be opened, `bytes` stays
    // empty and goes to the decoder as it is.
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The picture of the whole screen stays nowhere on disk once it is read.
  std::error_code ignored;
  // Comes before decoding, so a file that proves not to be a picture is removed too. The error
  // code overload does not throw on a failed removal, and the shot goes on.
  std::filesystem::remove(file, ignored);
  auto picture = decode_png_rgba(bytes);
  if (!picture) {
    return fail(tr("Портал снимков экрана прислал не картинку: {error}", {{"error", picture.error().message}}));
  }
  return picture;
}

}  // namespace vt::platform
