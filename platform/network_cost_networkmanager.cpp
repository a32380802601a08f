/*
 * Asks NetworkManager over D-Bus whether the primary connection is metered and turns the answer
 * into a ConnectionCost. A query first obtains a reference to a lazily opened, shared bus
 * connection, then makes one blocking property call on it and translates the reply. The mutex
 * guards the shared connection pointer and is not held during the call, so a slow answer to one
 * thread does not hold up the others. Failures to reach the bus or the daemon come back as
 * Unavailable, while a reply without a primary connection is a success holding none.
 */
#include <gio/gio.h>

#include <mutex>
#include <string>

#include "platform/network_cost.h"

namespace vt::platform {
namespace {

constexpr const char* kService = "org.freedesktop.NetworkManager";
constexpr const char* kPath = "/org/freedesktop/NetworkManager";
// Equal in text to kService but used differently: this one is the argument of GetAll that selects
// whose properties are listed.
constexpr const char* kInterface = "org.freedesktop.NetworkManager";

// NMMetered.
enum : guint32 { kMeteredUnknown = 0, kMeteredYes = 1, kMeteredNo = 2, kMeteredGuessYes = 3, kMeteredGuessNo = 4 };

NetworkCostType cost_type_of(guint32 metered) {
  switch (metered) {
    case kMeteredYes:
    case kMeteredGuessYes:
      return NetworkCostType::Fixed;
    case kMeteredNo:
    case kMeteredGuessNo:
      return NetworkCostType::Unrestricted;
    // Takes in kMeteredUnknown as well as numbers outside the enumeration, so a value such as 77
    // gives Unknown and not an error.
    default:
      return NetworkCostType::Unknown;
  }
}

// Takes ownership of `error` and frees it, after its message has been copied into the text. A null
// error is allowed and leaves just `what`.
Failure bus_failure(const char* what, GError* error) {
  std::string text = std::string(what) + (error ? std::string(": ") + error->message : std::string());
  if (error) g_error_free(error);
  return fail(std::move(text), FailureKind::Unavailable);
}

class NetworkManagerInformation final : public NetworkInformation {
 public:
  NetworkManagerInformation(DbusBus bus, std::chrono::milliseconds answer_within)
      : bus_(bus), answer_within_(answer_within) {}

  // Takes no lock, so queries on other threads must have finished before the object is destroyed.
  // The pointer is null if no connection was ever made.
  ~NetworkManagerInformation() override {
    if (connection_) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
  }

  Result<std::optional<ConnectionCost>> internet_connection_cost() override {
    // This query owns the reference it gets here. Another thread may drop a closed connection_
    // meanwhile without pulling the object from under this call.
    auto connection = connect();
    if (!connection) return connection.error();
    GError* error = nullptr;
    // One GetAll, so that the primary connection and its metered state belong to one moment.
    GVariant* reply = g_dbus_connection_call_sync(
        *connection, kService, kPath, "org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", kInterface),
        G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<gint>(answer_within_.count()),
        nullptr, &error);
    // Released before the reply is examined, so both the failure and the success path give the
    // reference back; the reply does not depend on it.
    g_object_unref(*connection);
    if (!reply) return bus_failure("NetworkManager did not answer", error);

    GVariant* properties = g_variant_get_child_value(reply, 0);
    const gchar* primary = nullptr;
    guint32 metered = kMeteredUnknown;
    // "&o" borrows the string from `properties`, so `primary` must be compared before the unref
    // below. If the property is missing, has_primary is false and the answer is none.
    const bool has_primary = g_variant_lookup(properties, "PrimaryConnection", "&o", &primary);
    // Versions that predate the metered state do not list it: its cost is unknown.
    (void)g_variant_lookup(properties, "Metered", "u", &metered);
    std::optional<ConnectionCost> cost;
    // "/" is NetworkManager's way of saying that no connection carries the default route.
    if (has_primary && std::string(primary) != "/") cost = ConnectionCost{.network_cost_type = cost_type_of(metered)};
    g_variant_unref(properties);
    g_variant_unref(reply);
    return cost;
  }

 private:
  // A connection of our own rather than the process-wide bus singleton, which would end the
  // whole program if the bus went away. Made again after it closes. Gives a new reference.
  Result<GDBusConnection*> connect() {
    // Held while connecting too, so that threads arriving together on a fresh object share one
    // connection instead of opening several.
    std::lock_guard lock(mutex_);
    if (connection_ && g_dbus_connection_is_closed(connection_)) {
      g_object_unref(connection_);
      connection_ = nullptr;
    }
    if (!connection_) {
      GError* error = nullptr;
      gchar* address = g_dbus_address_get_for_bus_sync(
          bus_ == DbusBus::System ? G_BUS_TYPE_SYSTEM : G_BUS_TYPE_SESSION, nullptr, &error);
      // connection_ is still null on this path and after a failed connect below, so the next query
      // tries again from the start.
      if (!address) return bus_failure("No D-Bus bus to ask NetworkManager on", error);
      connection_ = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      g_free(address);
      if (!connection_) return bus_failure("Cannot connect to the D-Bus bus", error);
    }
    // The extra reference is for the caller to release; the member keeps its own for later
    // queries.
    return static_cast<GDBusConnection*>(g_object_ref(connection_));
  }

  const DbusBus bus_;
  const std::chrono::milliseconds answer_within_;
  std::mutex mutex_;
  GDBusConnection* connection_ = nullptr;
};

}  // namespace

std::unique_ptr<NetworkInformation> make_network_manager_information(DbusBus bus,
                                                                     std::chrono::milliseconds answer_within) {
  return std::make_unique<NetworkManagerInformation>(bus, answer_within);
}

}  // namespace vt::platform
