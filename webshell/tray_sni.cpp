// The icons as StatusNotifierItems: today's panels (and GNOME's extension) show these and pass
// on where the user clicked, while they reach XEmbed icons through a proxy or not at all. Each
// icon owns its own connection to the session bus, so each can have the name
// org.kde.StatusNotifierItem-<pid>-<n> and the object /StatusNotifierItem that hosts look for.
// The items register with org.kde.StatusNotifierWatcher only while it reports a host; a
// watcher or host that goes away or comes back later is followed.
#include <unistd.h>

#include <gio/gio.h>

#include <map>
#include <mutex>
#include <set>

#include "base/translate.h"
#include "webshell/main_loop_gtk.h"
#include "webshell/tray_fronts.h"

namespace vt::webshell {
namespace {

// Publishes icons on the session bus and tells the owner, through one callback, when a host has
// taken them over. One connection follows the watcher, and one per icon serves its object and
// holds its name. Changes at the watcher lead to an asynchronous question whether a host exists; a
// yes registers the items, and the first accepted registration reports the takeover. Hosts then
// read an item's properties and call its methods, and clicks become TrayEvents. Items belong to
// the main thread, so tooltip and image changes check a locked id set and post a job.
constexpr char kWatcher[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char kItemPath[] = "/StatusNotifierItem";

// GDBus checks incoming calls against this description, so the handlers can rely on the argument
// types given here. A property added here also needs a branch in on_item_property(), and a method
// that should do something needs one in on_item_call().
constexpr char kItemXml[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// ARGB32 in network byte order, as the protocol asks.
GVariant* pixmaps(const std::optional<TrayImage>& image) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  // A missing or wrongly sized image gives an empty list, which is still a valid a(iiay) value.
  if (image && image->width > 0 && image->height > 0 &&
      image->rgba.size() == static_cast<size_t>(image->width) * image->height * 4) {
    std::vector<uint8_t> argb(image->rgba.size());
    for (size_t i = 0; i < image->rgba.size(); i += 4) {
      // Alpha moves from last to first: RGBA 230, 20, 20, 255 becomes 255, 230, 20, 20.
      argb[i] = image->rgba[i + 3];
      argb[i + 1] = image->rgba[i];
      argb[i + 2] = image->rgba[i + 1];
      argb[i + 3] = image->rgba[i + 2];
    }
    // The bytes are copied into the variant, so argb may go out of scope; the builder takes over
    // the floating reference.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&list, "(ii@ay)", image->width, image->height, bytes);
  }
  return g_variant_builder_end(&list);
}

class SessionSniTray;

// One icon with its bus resources. GDBus callbacks hold its bare address, so it lives on the heap,
// and release() has to undo the registrations before it is freed.
struct Item {
  SessionSniTray* tray = nullptr;
  bool named = false;  // the bus name is ours: a watcher may look the item up by it
  std::string id;
  std::string name;  // the bus name
  TrayHandler handler;
  std::optional<TrayImage> image;
  std::string tooltip;
  // Null when no connection could be made. The record is kept all the same, and emit(),
  // register_item() and release() do nothing for it.
  GDBusConnection* bus = nullptr;
  guint object = 0;
  guint owner = 0;
  std::string app_id;
  std::string title;
};

void on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                  GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* item = static_cast<Item*>(data);
  TrayEvent event;
  // The protocol tells of a finished click, not of a press, so a handler gets a lone Up here,
  // where the XEmbed front gives Down and Up.
  event.state = TrayButtonState::Up;
  const std::string name = method;
  if (name == "Activate") {
    event.button = TrayButton::Left;
  } else if (name == "ContextMenu") {
    event.button = TrayButton::Right;
  } else if (name == "SecondaryActivate") {
    event.button = TrayButton::Middle;
  } else {
    g_dbus_method_invocation_return_value(invocation, nullptr);  // Scroll: nothing to do
    return;
  }
  gint32 x = 0, y = 0;
  // Read before replying: the reply uses up the invocation, and the parameters belong to it.
  g_variant_get(parameters, "(ii)", &x, &y);
  event.x = x;
  event.y = y;
  // Answered before the handler runs, so that the host isn't kept waiting for whatever the click
  // sets off.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // A copy: the handler may remove the icon.
  TrayHandler handler = item->handler;
  if (handler) handler(item->id, event);
}

GVariant* on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                           GError** error, gpointer data) {
  auto* item = static_cast<Item*>(data);
  const std::string name = property;
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(item->app_id.c_str());
  if (name == "Title") return g_variant_new_string(item->title.c_str());
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconName") return g_variant_new_string("");
  if (name == "IconPixmap") return pixmaps(item->image);
  // False asks hosts to send Activate for a left click instead of opening a menu.
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (name == "ToolTip") {
    // The text goes into the third field, the tooltip's title; the icon name, pixmaps and
    // description stay empty.
    return g_variant_new("(s@a(iiay)ss)", "", pixmaps(std::nullopt), item->tooltip.c_str(), "");
  }
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "%s", property);
  return nullptr;
}

const GDBusInterfaceVTable kItemTable{on_item_call, on_item_property, nullptr, {}};

// Goes to whoever listens, without arguments. A host then reads the new value through
// on_item_property(), so the item must be updated before this is called.
void emit(const Item& item, const char* signal) {
  if (!item.bus) return;
  g_dbus_connection_emit_signal(item.bus, nullptr, kItemPath, kItemInterface, signal, nullptr, nullptr);
}

struct Items {
  std::map<std::string, std::unique_ptr<Item>> by_id;
};

class SessionSniTray final : public SniTray {
 public:
  SessionSniTray(std::string app_id, std::string title, std::function<void(bool)> on_host)
      : app_id_(std::move(app_id)), title_(std::move(title)), on_host_(std::move(on_host)) {
    GError* error = nullptr;
    node_ = g_dbus_node_info_new_for_xml(kItemXml, &error);
    g_clear_error(&error);
    // Without an address no connection is attempted, neither here nor in create_icon().
    address_ = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    g_clear_error(&error);
    if (address_) watcher_bus_ = connect();
    // Without this connection nobody asks for a host, so host_ stays false and the XEmbed icons
    // stay in charge.
    if (!watcher_bus_) return;
    // This also reports a watcher that is on the bus already, so the first host check needs no
    // call of its own here.
    watch_ = g_bus_watch_name_on_connection(watcher_bus_, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
                                            on_watcher_vanished, this, nullptr);
    signals_ = g_dbus_connection_signal_subscribe(watcher_bus_, nullptr, kWatcher, nullptr, kWatcherPath, nullptr,
                                                  G_DBUS_SIGNAL_FLAGS_NONE, on_watcher_signal, this, nullptr);
    // Debian's watcher tells of a new host, but not of one that went away: any connection that
    // leaves the bus may have been the host, so the watcher is asked again.
    departures_ = g_dbus_connection_signal_subscribe(watcher_bus_, "org.freedesktop.DBus", "org.freedesktop.DBus",
                                                     "NameOwnerChanged", "/org/freedesktop/DBus", nullptr,
                                                     G_DBUS_SIGNAL_FLAGS_NONE, on_name_owner_changed, this, nullptr);
  }

  ~SessionSniTray() override {
    // Comes first because pending calls carry a bare `this` and their callbacks may run after the
    // tray is gone; finding the call cancelled, they return without touching it.
    g_cancellable_cancel(cancel_);
    for (auto& [id, item] : items_->by_id) release(*item);
    if (watch_) g_bus_unwatch_name(watch_);
    if (signals_) g_dbus_connection_signal_unsubscribe(watcher_bus_, signals_);
    if (departures_) g_dbus_connection_signal_unsubscribe(watcher_bus_, departures_);
    if (watcher_bus_) g_object_unref(watcher_bus_);
    g_object_unref(cancel_);
    g_free(address_);
    if (node_) g_dbus_node_info_unref(node_);
  }

  Status create_icon(const std::string& id, const TrayIconOptions& options, TrayHandler handler) override {
    {
      std::lock_guard lock(ids_mutex_);
      // A duplicate is refused before a connection is opened for it.
      if (!ids_.insert(id).second) return fail(tr("Значок {id} уже есть", {{"id", id}}), FailureKind::Refused);
    }
    auto item = std::make_unique<Item>();
    item->id = id;
    item->handler = std::move(handler);
    item->image = options.image;
    item->tooltip = options.tooltip;
    item->app_id = app_id_;
    item->title = title_;
    // The counter isn't turned back on removal, so names aren't reused within this tray: with pid
    // 4321 the first is org.kde.StatusNotifierItem-4321-1 and the next ends in -2, even if the
    // first icon is gone by then.
    item->name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++count_);
    if (node_ && address_) item->bus = connect();
    if (item->bus) {
      // The object is in place before the name is requested, so whoever finds the name finds the
      // object behind it.
      item->object = g_dbus_connection_register_object(item->bus, kItemPath, node_->interfaces[0], &kItemTable,
                                                       item.get(), nullptr, nullptr);
      // Set before the name request, since on_name_acquired() reaches the tray through it.
      item->tray = this;
      item->owner = g_bus_own_name_on_connection(item->bus, item->name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                                 on_name_acquired, nullptr, item.get(), nullptr);
    }
    items_->by_id[id] = std::move(item);
    return ok();
  }

  bool notification_area_running() override { return host_; }
  bool shown_by_host() const override { return host_; }

  Status set_tooltip(const std::string& id, const std::string& tooltip) override {
    if (!known(id)) return missing(id);
    std::weak_ptr<Items> weak = items_;
    // The item changes on the main thread, where hosts' property reads are answered too. An icon
    // removed in the meantime, or a tray that is gone, makes find() give null, and the job does
    // nothing.
    post_to_main_loop([weak, id, tooltip] {
      if (Item* item = find(weak, id)) {
        item->tooltip = tooltip;
        emit(*item, "NewToolTip");
      }
    });
    return ok();
  }

  Status set_image(const std::string& id, const TrayImage& image) override {
    if (!known(id)) return missing(id);
    std::weak_ptr<Items> weak = items_;
    post_to_main_loop([weak, id, image] {
      if (Item* item = find(weak, id)) {
        // Stored first, so that a host reacting to the signal reads the new image.
        item->image = image;
        emit(*item, "NewIcon");
      }
    });
    return ok();
  }

  Status remove_icon(const std::string& id) override {
    auto it = items_->by_id.find(id);
    if (it == items_->by_id.end()) return missing(id);
    release(*it->second);
    items_->by_id.erase(it);
    std::lock_guard lock(ids_mutex_);
    ids_.erase(id);
    return ok();
  }

  Result<TrayArea> icon_area(const std::string& id) override {
    if (!known(id)) return missing(id);
    // The protocol never tells where a host draws an item.
    return fail(tr("Значок {id} ещё не показан", {{"id", id}}), FailureKind::Unavailable);
  }

 private:
  // Opens a private connection instead of GLib's shared one and blocks until it is set up. The
  // caller owns the result; null means failure, which callers treat as having no bus.
  GDBusConnection* connect() {
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address_,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_clear_error(&error);
    // With this on, losing the bus would end the process.
    if (bus) g_dbus_connection_set_exit_on_close(bus, FALSE);
    return bus;
  }

  // Undoes the bus work of create_icon() in reverse order. Clearing the pointer makes a second
  // call do nothing.
  static void release(Item& item) {
    if (!item.bus) return;
    if (item.owner) g_bus_unown_name(item.owner);
    if (item.object) g_dbus_connection_unregister_object(item.bus, item.object);
    g_dbus_connection_close_sync(item.bus, nullptr, nullptr);
    g_object_unref(item.bus);
    item.bus = nullptr;
  }

  // The pointer is good for the current main-loop job; a later job may find the item removed.
  static Item* find(const std::weak_ptr<Items>& weak, const std::string& id) {
    auto items = weak.lock();
    if (!items) return nullptr;
    auto it = items->by_id.find(id);
    return it == items->by_id.end() ? nullptr : it->second.get();
  }

  bool known(const std::string& id) {
    std::lock_guard lock(ids_mutex_);
    return ids_.count(id) != 0;
  }

  static Failure missing(const std::string& id) {
    return fail(tr("Значка {id} нет", {{"id", id}}), FailureKind::NotFound);
  }

  static void on_name_acquired(GDBusConnection*, const gchar*, gpointer data) {
    auto* item = static_cast<Item*>(data);
    item->named = true;
    // Name and host may come in either order. If the host was seen first, the item registers here;
    // otherwise on_host_answer() registers it once a host turns up.
    if (item->tray->host_seen_) item->tray->register_item(*item);
  }

  // Passes on changes alone, so the callback isn't repeated when several items register or the
  // watcher gives the same answer again.
  void set_host(bool host) {
    if (host == host_) return;
    host_ = host;
    if (on_host_) on_host_(host);
  }

  // Whether the watcher has a host: with one, the items register and take over.
  void check_host() {
    // Doesn't block: the answer arrives in on_host_answer(), and cancel_ lets the destructor call
    // it off.
    g_dbus_connection_call(watcher_bus_, kWatcher, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kWatcher, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, cancel_, on_host_answer, this);
  }

  static void on_host_answer(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    // After a cancellation the tray may already be destroyed, so `data` must not be used before
    // this test.
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      g_error_free(error);
      return;
    }
    auto* self = static_cast<SessionSniTray*>(data);
    bool host = false;
    if (reply) {
      GVariant* value = nullptr;
      g_variant_get(reply, "(v)", &value);
      // The variant may hold some other type, so that is tested before reading it. A failed call
      // or a value that isn't boolean counts as no host.
      host = value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
      if (value) g_variant_unref(value);
      g_variant_unref(reply);
    }
    g_clear_error(&error);
    // Set as soon as the watcher says so, while host_ waits for an accepted registration. Between
    // the two the XEmbed icons stay up, so the user isn't left without one.
    self->host_seen_ = host;
    if (!host) {
      self->set_host(false);
      return;
    }
    // A host that (re)started reads the watcher's list: register every item (again).
    for (auto& [id, item] : self->items_->by_id) self->register_item(*item);
    // With no items there will be no registration reply to wait for, so the takeover is reported
    // at once, and an icon made next starts hidden on the XEmbed side.
    if (self->items_->by_id.empty()) self->set_host(true);
  }

  void register_item(Item& item) {
    // An item still waiting for its name is passed over here; on_name_acquired() registers it
    // later.
    if (!item.bus || !item.named) return;
    // Sent over the item's own connection, the one that owns the name being registered.
    g_dbus_connection_call(item.bus, kWatcher, kWatcherPath, kWatcher, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", item.name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancel_,
                           on_registered, this);
  }

  static void on_registered(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      g_error_free(error);
      return;
    }
    auto* self = static_cast<SessionSniTray*>(data);
    if (reply) {
      g_variant_unref(reply);
      // One accepted item is enough to take over; replies for further items find host_ already
      // set. A refused registration leaves host_ as it was.
      self->set_host(true);
    }
    g_clear_error(&error);
  }

  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    static_cast<SessionSniTray*>(data)->check_host();
  }
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<SessionSniTray*>(data);
    // Cleared here too, so that an item whose name arrives now doesn't try to register with a
    // watcher that has gone.
    self->host_seen_ = false;
    self->set_host(false);
  }
  static void on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                                GVariant*, gpointer data) {
    const std::string name = signal;
    // Both signals lead to a fresh question instead of setting the state directly, since another
    // host may remain after one has left.
    if (name == "StatusNotifierHostRegistered" || name == "StatusNotifierHostUnregistered") {
      static_cast<SessionSniTray*>(data)->check_host();
    }
  }

  static void on_name_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                    GVariant* parameters, gpointer data) {
    const gchar* new_owner = nullptr;
    g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &new_owner);
    auto* self = static_cast<SessionSniTray*>(data);
    // The arguments are the name, its old owner and its new owner; an empty new owner means that
    // the name was given up. That happens for unrelated programs too, so the watcher is asked only
    // while it is believed to have a host.
    if (new_owner && *new_owner == '\0' && self->host_seen_) self->check_host();
  }

  std::string app_id_, title_;
  std::function<void(bool)> on_host_;
  GDBusNodeInfo* node_ = nullptr;
  gchar* address_ = nullptr;
  GDBusConnection* watcher_bus_ = nullptr;
  guint watch_ = 0;
  guint signals_ = 0;
  guint departures_ = 0;
  GCancellable* cancel_ = g_cancellable_new();
  bool host_seen_ = false;  // the watcher reports a host
  bool host_ = false;       // and an item of ours is registered with it
  int count_ = 0;
  std::shared_ptr<Items> items_ = std::make_shared<Items>();
  // Guards ids_ alone; items_ has no lock and is left to the main thread.
  std::mutex ids_mutex_;
  std::set<std::string> ids_;
};

}  // namespace

std::unique_ptr<SniTray> make_sni_tray(std::string app_id, std::string title, std::function<void(bool shown)> on_host) {
  return std::make_unique<SessionSniTray>(std::move(app_id), std::move(title), std::move(on_host));
}

}  // namespace vt::webshell
