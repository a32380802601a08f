// Generic credentials in the Secret Service. Items are never unlocked on our behalf: an
// unlock would raise a password prompt that nobody may be there to answer (autostart, a
// headless session), so a locked keyring is reported instead of waited on.
#include <libsecret/secret.h>

#include <memory>
#include <vector>

#include "base/build_settings.h"
#include "platform/credentials.h"

namespace vt::platform {
namespace {

// Windows' code for a failure that has no more specific one.
constexpr std::uint32_t ERROR_GEN_FAILURE = 31;

// A unique_ptr calls its deleter only for a non-null pointer, so none of these deleters has to
// test for null.
struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GListFree {
  // Drops the reference held for each element as well as the list nodes. An item needed after the
  // list is gone would need a reference of its own.
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using GObjectList = std::unique_ptr<GList, GListFree>;

struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableUnref>;

struct SecretValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

// Both statics live as long as the process because libsecret gets a bare pointer to the schema,
// and the schema in turn points into `name`. `name` has to stay declared before `schema`. The
// zeroed remainder of `attributes` ends the attribute list.
const SecretSchema* credential_schema() {
  static const std::string name(vt::build::kIdentifier);
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = name.c_str();
    // With no flags the schema name takes part in matching too, so items stored under another
    // schema with the same target are not found.
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"target", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// Tells "no usable keyring" from other failures. Codes are numbered separately in each GLib
// domain, so the domain is compared before the code. For example, G_DBUS_ERROR_NO_REPLY gives
// true, while a SECRET_ERROR other than IS_LOCKED gives false. `error` must not be null.
bool means_no_service(const GError* error) {
  if (error->domain == SECRET_ERROR) return error->code == SECRET_ERROR_IS_LOCKED;
  if (error->domain == G_DBUS_ERROR) {
    return error->code == G_DBUS_ERROR_SERVICE_UNKNOWN ||
           error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER || error->code == G_DBUS_ERROR_NO_REPLY ||
           error->code == G_DBUS_ERROR_TIMEOUT || error->code == G_DBUS_ERROR_TIMED_OUT ||
           error->code == G_DBUS_ERROR_DISCONNECTED || error->code == G_DBUS_ERROR_SPAWN_EXEC_FAILED ||
           error->code == G_DBUS_ERROR_SPAWN_CHILD_EXITED || error->code == G_DBUS_ERROR_NO_SERVER;
  }
  return error->domain == G_IO_ERROR && (error->code == G_IO_ERROR_CLOSED ||
                                         error->code == G_IO_ERROR_NOT_FOUND ||
                                         error->code == G_IO_ERROR_CONNECTION_REFUSED ||
                                         error->code == G_IO_ERROR_TIMED_OUT);
}

// Takes ownership of the error, which must not be null, and frees it once the failure is built.
// GLib's message goes along as the detail.
Failure failure_from(GErrorPtr error) {
  const std::uint32_t code =
      means_no_service(error.get()) ? ERROR_NO_SUCH_LOGON_SESSION : ERROR_GEN_FAILURE;
  return credential_failure(code, error->message ? error->message : "");
}

Failure keyring_locked() {
  return credential_failure(ERROR_NO_SUCH_LOGON_SESSION, "the keyring is locked");
}

// The table stores the pointers it is given and has no destroy functions, so `target` and `user`
// must outlive it. With a null `user` the attribute is left out, and a search then matches the
// target under any user name.
HashTablePtr attributes_of(const std::string& target, const std::string* user) {
  HashTablePtr table(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(table.get(), const_cast<char*>("target"), const_cast<char*>(target.c_str()));
  if (user) g_hash_table_insert(table.get(), const_cast<char*>("user"), const_cast<char*>(user->c_str()));
  return table;
}

// Attributes travel as C strings, which end at the first NUL: the name "a\0b" would be looked up
// as "a". The public methods therefore reject such names before they connect.
bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Holds no state between calls: each operation makes its own connection through connect() and
// drops its reference on return. Errors come back as values, with GLib errors turned into failures
// on the way.
class SecretServiceCredentials final : public Credentials {
 public:
  Result<StoredCredential> read(std::string_view target_name) override {
    if (has_nul(target_name)) return credential_failure(ERROR_INVALID_PARAMETER);
    auto service = connect();
    if (!service) return service.error();
    const std::string target(target_name);
    // SECRET_SEARCH_UNLOCK is left out on purpose, since it could raise a prompt. Secrets are
    // loaded for unlocked items only, so locked ones still appear in the list and can be reported.
    auto items = find(service->get(), target,
                      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS));
    if (!items) return items.error();
    // `items` itself tells whether the search worked; `*items` is the list, and GLib's empty list
    // is a null pointer. This test must come before the first node is read.
    if (!*items) return credential_failure(ERROR_NOT_FOUND);

    auto* item = SECRET_ITEM(items->get()->data);
    // Checked before the secret is fetched, so that a locked item gives the locked failure and not
    // an empty credential.
    if (secret_item_get_locked(item)) return keyring_locked();
    SecretValuePtr value(secret_item_get_secret(item));
    // An item can lack a loaded secret even though it did not report itself locked; that is
    // answered in the same way.
    if (!value) return keyring_locked();
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);

    StoredCredential stored;
    stored.target_name = target;
    HashTablePtr attributes(secret_item_get_attributes(item));
    // An item without the attribute leaves `user_name` at its default and is still returned.
    if (auto* user = static_cast<const char*>(g_hash_table_lookup(attributes.get(), "user")))
      stored.user_name = user;
    // Copies by length and not up to a terminator, so a blob with zero bytes inside survives. The
    // bytes belong to `value`, which is released on return.
    stored.blob.assign(reinterpret_cast<const std::uint8_t*>(bytes),
                       reinterpret_cast<const std::uint8_t*>(bytes) + length);
    return stored;
  }

  // Stores the new item first and clears out the target's other users second. If the clearing
  // fails, that failure is returned although the new item is already in the keyring.
  Status write(const Credential& credential) override {
    if (has_nul(credential.target_name) || has_nul(credential.user_name) ||
        credential.blob.size() > CRED_MAX_CREDENTIAL_BLOB_SIZE)
      return credential_failure(ERROR_INVALID_PARAMETER);
    auto service = connect();
    if (!service) return service.error();

    // Only Session goes to the session collection; every other persistence value goes to the
    // default one.
    const char* alias =
        credential.persist == CredPersist::Session ? SECRET_COLLECTION_SESSION : SECRET_COLLECTION_DEFAULT;
    GError* raw_error = nullptr;
    GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
        service->get(), alias, SECRET_COLLECTION_NONE, nullptr, &raw_error));
    if (raw_error) return failure_from(GErrorPtr(raw_error));
    // A null collection without an error means that the alias points to no collection, which is a
    // separate case from a failed call.
    if (!collection) return credential_failure(ERROR_NO_SUCH_LOGON_SESSION, "no default keyring");
    // Asked before the item is created, so that a locked collection is reported with the same
    // failure that read() and remove() give.
    if (secret_collection_get_locked(collection.get())) return keyring_locked();

    // data() of an empty vector may be null, so an empty blob passes a valid pointer together with
    // length 0.
    const auto* data = credential.blob.empty() ? reinterpret_cast<const gchar*>("")
                                               : reinterpret_cast<const gchar*>(credential.blob.data());
    SecretValuePtr value(secret_value_new(data, static_cast<gssize>(credential.blob.size()),
                                          "application/octet-stream"));
    // Borrows both strings from `credential`, which stays alive through the synchronous call
    // below.
    HashTablePtr attributes = attributes_of(credential.target_name, &credential.user_name);
    const std::string label(vt::build::kProductName);
    // REPLACE overwrites only an item whose attributes are the same. Writing target "t" for user
    // "a" and then for user "b" gives two items at this point, and remove_matching() then deletes
    // the one of "a". `raw_error` is still null here, as GLib requires.
    GObjectPtr<SecretItem> item(secret_item_create_sync(collection.get(), credential_schema(),
                                                        attributes.get(), label.c_str(), value.get(),
                                                        SECRET_ITEM_CREATE_REPLACE, nullptr, &raw_error));
    if (raw_error) return failure_from(GErrorPtr(raw_error));
    // One credential per target, as in the Windows store: the write above replaced an item
    // with the same attributes; one of the same target under another user name goes now,
    // after the new item is safely stored.
    return remove_matching(service->get(), credential.target_name, &credential.user_name);
  }

  Status remove(std::string_view target_name) override {
    if (has_nul(target_name)) return credential_failure(ERROR_INVALID_PARAMETER);
    auto service = connect();
    if (!service) return service.error();
    // No user is passed, so the items of this target go whatever their user name is.
    return remove_matching(service->get(), std::string(target_name));
  }

 private:
  // Reports any failure to connect as ERROR_NO_SUCH_LOGON_SESSION, without the sorting that
  // failure_from() does. The session is opened here because secrets are transferred through it,
  // and the collections are loaded for the alias lookup in write().
  static Result<GObjectPtr<SecretService>> connect() {
    GError* raw_error = nullptr;
    SecretService* service = secret_service_get_sync(
        static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION | SECRET_SERVICE_LOAD_COLLECTIONS),
        nullptr, &raw_error);
    if (raw_error) {
      GErrorPtr error(raw_error);
      return credential_failure(ERROR_NO_SUCH_LOGON_SESSION, error->message ? error->message : "");
    }
    return GObjectPtr<SecretService>(service);
  }

  // The items of `target` (an empty list when there are none).
  static Result<GObjectList> find(SecretService* service, const std::string& target,
                                  SecretSearchFlags flags) {
    HashTablePtr attributes = attributes_of(target, nullptr);
    GError* raw_error = nullptr;
    GList* items = secret_service_search_sync(service, credential_schema(), attributes.get(), flags,
                                              nullptr, &raw_error);
    if (raw_error) {
      // Freeing a null list does nothing, so this holds whether or not the call returned a list
      // with its error.
      g_list_free_full(items, g_object_unref);
      return failure_from(GErrorPtr(raw_error));
    }
    return GObjectList(items);
  }

  // An item without a user attribute belongs to no one here, so remove_matching() does not keep
  // it.
  static bool held_by(SecretItem* item, const std::string& user) {
    HashTablePtr attributes(secret_item_get_attributes(item));
    const auto* value = static_cast<const char*>(g_hash_table_lookup(attributes.get(), "user"));
    return value && user == value;
  }

  // Deletes the items of `target`, except those of `keep_user` when given. Without
  // `keep_user`, finding nothing is ERROR_NOT_FOUND.
  static Status remove_matching(SecretService* service, const std::string& target,
                                const std::string* keep_user = nullptr) {
    // Secrets are not loaded, because deleting needs only the attributes and the lock state.
    auto items = find(service, target, SECRET_SEARCH_ALL);
    if (!items) return items.error();
    if (!*items && !keep_user) return credential_failure(ERROR_NOT_FOUND);
    // Collecting first and deleting second means that one locked item stops the operation before
    // anything is deleted. The pointers are borrowed from `items`, which must outlive this vector.
    std::vector<SecretItem*> doomed;
    for (GList* node = items->get(); node; node = node->next) {
      auto* item = SECRET_ITEM(node->data);
      // Comes before the lock test, so an item that is to be kept cannot make the call fail.
      if (keep_user && held_by(item, *keep_user)) continue;
      if (secret_item_get_locked(item)) return keyring_locked();
      doomed.push_back(item);
    }
    for (SecretItem* item : doomed) {
      GError* raw_error = nullptr;
      secret_item_delete_sync(item, nullptr, &raw_error);
      // Stops at the first failure; items deleted before it stay deleted.
      if (raw_error) return failure_from(GErrorPtr(raw_error));
    }
    return ok();
  }
};

}  // namespace

std::unique_ptr<Credentials> make_secret_service_credentials() {
  return std::make_unique<SecretServiceCredentials>();
}

}  // namespace vt::platform
