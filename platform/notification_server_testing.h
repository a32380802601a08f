// A desktop notification service for tests: it takes the notification service's name on the
// session bus (a private one: run tests under dbus-run-session), records every notice and can
// hold its answers back to play a service that hangs. Header-only, for test programs.
#pragma once

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vt::platform::testing {

// GDBus checks the arguments of incoming calls against these signatures before on_call runs, so
// the format string that unpacks Notify there must keep to the same types and order.
inline constexpr const char* kNotificationInterface = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
  </interface>
</node>)";

// A notification service on its own connection and thread. With `hold` set it keeps each
// Notify call unanswered until release() — a service that hangs.
class NotificationServer {
 public:
  struct Received {
    std::string app_name, summary, body;
  };

  // The lock is taken before the thread starts and given up inside the wait, which ends when run()
  // has finished its setup, whether or not that worked. Tests should check owns_name() first.
  explicit NotificationServer(bool hold = false) : hold_(hold) {
    std::unique_lock lock(mutex_);
    thread_ = std::thread([this] { run(); });
    ready_.wait(lock, [this] { return started_; });
  }

  // The order matters: held calls are answered, the loop is told to quit on its own thread, and
  // the join then makes sure that on_call can no longer touch the members.
  ~NotificationServer() {
    release();
    g_main_context_invoke(context_, [](gpointer loop) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(loop));
      return G_SOURCE_REMOVE;
    }, loop_);
    thread_.join();
  }

  bool owns_name() const { return owns_name_; }

  // Gives a copy, as the service thread may add to the list at the same time. Notices that are
  // still held are included.
  std::vector<Received> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

  // Answers the held calls, and every later one at once.
  void release() {
    std::lock_guard lock(mutex_);
    hold_ = false;
    // Late answers carry the id 7 and immediate ones the id 1, so the two can be told apart in the
    // reply.
    for (GDBusMethodInvocation* call : held_) g_dbus_method_invocation_return_value(call, g_variant_new("(u)", 7u));
    held_.clear();
  }

 private:
  void run() {
    context_ = g_main_context_new();
    // Makes this context the one on which GDBus dispatches on_call, so it must be in place before
    // the object is registered.
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusConnection* connection =
        address ? g_dbus_connection_new_for_address_sync(
                      address,
                      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                      nullptr, nullptr, nullptr)
                : nullptr;
    g_free(address);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kNotificationInterface, nullptr);
    if (connection && node) {
      static const GDBusInterfaceVTable vtable = {&NotificationServer::on_call, nullptr, nullptr, {}};
      // The object goes up before the name is asked for, so whoever finds the service by name can
      // call it straight away.
      g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications", node->interfaces[0],
                                        &vtable, this, nullptr, nullptr);
      GVariant* reply = g_dbus_connection_call_sync(
          connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.Notifications", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (reply) {
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        // Other results, such as 3 when someone else holds the name, leave the service running
        // without it and owns_name() false.
        owns_name_ = result == 1;  // primary owner
        g_variant_unref(reply);
      }
    }
    {
      std::lock_guard lock(mutex_);
      started_ = true;
    }
    ready_.notify_one();
    g_main_loop_run(loop_);
    // Comes before the close, since a reply needs the connection to be open.
    release();
    if (connection) {
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    if (node) g_dbus_node_info_unref(node);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* call, gpointer self_pointer) {
    auto* self = static_cast<NotificationServer*>(self_pointer);
    const std::string name(method);
    // This and the next query are answered at once even while holding, so a client can finish its
    // opening questions and then hang on Notify. They touch no shared state and so need no lock.
    if (name == "GetCapabilities") {
      // "^as" reads a plain C array up to its null end marker, so the nullptr must stay last.
      const gchar* caps[] = {"body", nullptr};
      g_dbus_method_invocation_return_value(call, g_variant_new("(^as)", caps));
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(call, g_variant_new("(ssss)", "test", "vt", "1", "1.2"));
    } else if (name == "Notify") {
      const gchar *app = nullptr, *summary = nullptr, *body = nullptr;
      // Picks the first, fourth and fifth arguments; a null pointer skips one. The "&s" strings
      // are borrowed from `parameters` and are copied when the notice is stored.
      g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app, nullptr, nullptr, &summary, &body, nullptr,
                    nullptr, nullptr);
      std::lock_guard lock(self->mutex_);
      self->received_.push_back({app, summary, body});
      // The notice is already recorded here, so a test can see it arrive although the sender is
      // still waiting.
      if (self->hold_) {
        self->held_.push_back(call);
      } else {
        g_dbus_method_invocation_return_value(call, g_variant_new("(u)", 1u));
      }
    } else {
      // Reached by CloseNotification, which has no output; a null value sends an empty reply.
      g_dbus_method_invocation_return_value(call, nullptr);
    }
  }

  bool hold_;
  std::mutex mutex_;
  std::condition_variable ready_;
  bool started_ = false;
  bool owns_name_ = false;
  std::vector<Received> received_;
  std::vector<GDBusMethodInvocation*> held_;
  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
};

}  // namespace vt::platform::testing
