// A stand-in NetworkManager for tests: it takes NetworkManager's name on the session bus (a
// private one: run tests under tests/tools/with-session-bus), answers the property questions
// about the manager object from knobs a test sets, counts them, and can hold its answers back
// to play a daemon that hangs. Header-only, for test programs.
#pragma once

#include <gio/gio.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vt::platform::testing {

// Parsed when the service thread starts, which registers interfaces[0], so this interface has to
// stay the first in the node. The property names and types must agree with what property() builds.
inline constexpr const char* kNetworkManagerInterface = R"(
<node>
  <interface name="org.freedesktop.NetworkManager">
    <property name="PrimaryConnection" type="o" access="read"/>
    <property name="Metered" type="u" access="read"/>
    <property name="State" type="u" access="read"/>
  </interface>
</node>)";

// NMMetered values.
inline constexpr std::uint32_t kNmMeteredUnknown = 0;
inline constexpr std::uint32_t kNmMeteredYes = 1;
inline constexpr std::uint32_t kNmMeteredNo = 2;
inline constexpr std::uint32_t kNmMeteredGuessYes = 3;
inline constexpr std::uint32_t kNmMeteredGuessNo = 4;

// Works with two threads: the test's thread turns the knobs, and the service thread runs a GLib
// loop that receives the calls. mutex_ guards the knobs, the call log and the held calls.
// context_, loop_ and owns_name_ are written before started_ is set under the mutex, so they can
// be read without it once the constructor has returned.
class NetworkManagerServer {
 public:
  explicit NetworkManagerServer(bool hold = false) : hold_(hold) {
    std::unique_lock lock(mutex_);
    thread_ = std::thread([this] { run(); });
    // Waits until the name request has been settled, so a test can query at once. It also wakes
    // when the bus or the name was not available, hence owns_name().
    ready_.wait(lock, [this] { return started_; });
  }

  ~NetworkManagerServer() {
    // Replies to held calls while the loop and connection still exist, and turns holding off for
    // calls that arrive during the shutdown.
    release();
    // Queues the quit on the service thread's context instead of calling it directly. A quit made
    // before g_main_loop_run has begun would be lost, whereas a queued one runs once the loop
    // turns.
    g_main_context_invoke(context_, [](gpointer loop) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(loop));
      return G_SOURCE_REMOVE;
    }, loop_);
    thread_.join();
  }

  bool owns_name() const { return owns_name_; }

  // "/" when no connection carries the default route.
  void set_primary_connection(std::string path) {
    std::lock_guard lock(mutex_);
    primary_ = std::move(path);
  }
  // None leaves the property out, as daemons that predate it do.
  void set_metered(std::optional<std::uint32_t> metered) {
    std::lock_guard lock(mutex_);
    metered_ = metered;
  }

  // The property calls received, as "Get <name>" or "GetAll <interface>".
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // Answers the held calls, and every later one at once.
  void release() {
    // Clearing hold_ and answering happen under one lock, so a call cannot be added to held_ in
    // between and be left there.
    std::lock_guard lock(mutex_);
    hold_ = false;
    for (GDBusMethodInvocation* call : held_) answer(call);
    // Returning a value gives up the invocation, so the pointers must not be used again.
    held_.clear();
  }

 private:
  void run() {
    context_ = g_main_context_new();
    // Must come before the object is registered: GDBus delivers calls to the context that is the
    // thread's default at that moment, and this is the one the loop below runs.
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    // Errors are not reported here. Without an address or a connection owns_name_ stays false, and
    // the thread still signals started_ so that the constructor does not wait forever.
    char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusConnection* connection =
        address ? g_dbus_connection_new_for_address_sync(
                      address,
                      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                      nullptr, nullptr, nullptr)
                : nullptr;
    g_free(address);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kNetworkManagerInterface, nullptr);
    if (connection && node) {
      // Without property handlers GDBus hands the Properties calls to on_call, which can then
      // hold them back.
      static const GDBusInterfaceVTable vtable = {&NetworkManagerServer::on_call, nullptr, nullptr, {}};
      // Registered before the name is requested, so a client that sees the name owned finds the
      // object already there. `this` comes back to on_call as its last argument.
      g_dbus_connection_register_object(connection, "/org/freedesktop/NetworkManager", node->interfaces[0],
                                        &vtable, this, nullptr, nullptr);
      GVariant* reply = g_dbus_connection_call_sync(
          connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.NetworkManager", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (reply) {
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        owns_name_ = result == 1;  // primary owner
        g_variant_unref(reply);
      }
    }
    {
      // The lock makes the change visible to the waiting constructor and prevents a wakeup from
      // being missed between its check and its wait.
      std::lock_guard lock(mutex_);
      started_ = true;
    }
    ready_.notify_one();
    g_main_loop_run(loop_);
    // Has to precede the closing of the connection, over which the replies travel.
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

  // Gives a floating value that the container built around it takes over, so callers do not unref
  // it. Null means that the property does not exist, which is also the case for Metered while
  // metered_ is none.
  GVariant* property(const std::string& name) const {
    if (name == "PrimaryConnection") return g_variant_new_object_path(primary_.c_str());
    if (name == "Metered" && metered_) return g_variant_new_uint32(*metered_);
    if (name == "State") return g_variant_new_uint32(70);  // connected, with internet access
    return nullptr;
  }

  // Called with mutex_ held.
  void answer(GDBusMethodInvocation* call) const {
    // The property values are read now and not when the call came in, so a held call is answered
    // with the knobs as they stand at release().
    const std::string method = g_dbus_method_invocation_get_method_name(call);
    GVariant* parameters = g_dbus_method_invocation_get_parameters(call);
    if (method == "GetAll") {
      GVariantBuilder all;
      g_variant_builder_init(&all, G_VARIANT_TYPE("a{sv}"));
      for (const char* name : {"PrimaryConnection", "Metered", "State"}) {
        // Absent properties are skipped: with metered_ none the dictionary has two entries,
        // PrimaryConnection and State.
        if (GVariant* value = property(name)) g_variant_builder_add(&all, "{sv}", name, value);
      }
      // Building the tuple consumes the builder, so it needs no clearing of its own.
      g_dbus_method_invocation_return_value(call, g_variant_new("(a{sv})", &all));
      return;
    }
    if (method == "Get") {
      const gchar* name = nullptr;
      // The interface name is skipped, not checked; the lookup goes by property name alone.
      g_variant_get(parameters, "(&s&s)", nullptr, &name);
      if (GVariant* value = property(name)) {
        g_dbus_method_invocation_return_value(call, g_variant_new("(v)", value));
        return;
      }
    }
    g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.InvalidArgs", "No such property");
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* call, gpointer self_pointer) {
    auto* self = static_cast<NetworkManagerServer*>(self_pointer);
    // Held to the end of the handler, as answer() requires, and so that logging a call and
    // deciding whether to hold it form one step against release().
    std::lock_guard lock(self->mutex_);
    const std::string name(method);
    if (name == "GetAll") {
      const gchar* interface = nullptr;
      g_variant_get(parameters, "(&s)", &interface);
      // Logged before the hold is considered, so a test can count calls that have had no answer.
      self->calls_.push_back("GetAll " + std::string(interface));
    } else if (name == "Get") {
      const gchar* property = nullptr;
      g_variant_get(parameters, "(&s&s)", nullptr, &property);
      self->calls_.push_back("Get " + std::string(property));
    } else {
      self->calls_.push_back(name);
    }
    if (self->hold_) {
      self->held_.push_back(call);
    } else {
      self->answer(call);
    }
  }

  bool hold_;
  std::mutex mutex_;
  std::condition_variable ready_;
  bool started_ = false;
  bool owns_name_ = false;
  std::string primary_ = "/org/freedesktop/NetworkManager/ActiveConnection/1";
  // Together with the default path above, a server left alone plays an online, unmetered machine,
  // which the reader reports as Unrestricted.
  std::optional<std::uint32_t> metered_ = kNmMeteredNo;
  std::vector<std::string> calls_;
  // These invocations still await a reply. They are kept as bare pointers, and answering one is
  // what lets go of it.
  std::vector<GDBusMethodInvocation*> held_;
  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
};

}  // namespace vt::platform::testing
