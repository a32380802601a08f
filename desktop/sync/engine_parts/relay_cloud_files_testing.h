// Test support: a cloud-files layer that hands every call to a real one, with hooks that let a
// test act (as another program would) at the moment a call arrives.
#pragma once

#include <functional>

#include "platform/cloud_files/cloud_files.h"

namespace vt::sync::testing_relay {

// Forwards each call to the wrapped layer, so files, placeholders and results are that layer's
// own. A hook runs synchronously on the calling thread, and one left empty is skipped. No lock
// guards the hooks, the flag or the counter, so a test sets them before other threads call in.
class RelayCloudFiles final : public platform::CloudFiles {
 public:
  explicit RelayCloudFiles(platform::CloudFiles& inner) : inner_(inner) {}

  // Gets no path: it fires ahead of every mark_in_sync_at_version call, whichever file that is
  // for.
  std::function<void()> before_mark_in_sync;
  // Runs after the caller has decided on an update but before the wrapped layer sees it, which is
  // the gap where another program's edit can slip in.
  std::function<void(const std::filesystem::path&)> before_update;
  // Runs before the query, so a change it makes to the file can show in the answer; on_attributes
  // runs after the query and edits the answer itself.
  std::function<void(const std::filesystem::path&)> before_attributes;
  // Given the folder and the name of each entry, before the call.
  std::function<void(const std::filesystem::path&, const std::string&)> before_create;
  // Sees the operation as const: it can watch or delay a transfer, or act beside it, but cannot
  // alter or refuse it.
  std::function<void(const platform::OperationInfo&, const platform::OperationParameters&)> before_execute;
  // May change what get_file_attributes gives (a file system with coarse time stamps, say).
  std::function<void(const std::filesystem::path&, platform::FindData&)> on_attributes;
  // Off: the relay tells no stamps, as a layer that cannot, and every walk lists every folder.
  bool pass_stamps = false;
  // Counts the folder_stamp calls that reached the wrapped layer; calls answered with nullopt and
  // tree_stamp calls are left out.
  std::size_t folder_stamps_taken = 0;

  Result<std::string> current_user_sid() override { return inner_.current_user_sid(); }
  Result<platform::SyncRootInfo> register_sync_root(const platform::SyncRootInfo& info) override {
    return inner_.register_sync_root(info);
  }
  Status unregister_sync_root(const std::string& id) override { return inner_.unregister_sync_root(id); }
  std::optional<platform::SyncRootInfo> find_sync_root(const std::string& id) override { return inner_.find_sync_root(id); }
  Result<platform::CF_CONNECTION_KEY> connect_sync_root(const std::filesystem::path& root,
                                                        std::vector<platform::CallbackRegistration> callbacks,
                                                        platform::CF_CONNECT_FLAGS flags) override {
    // The callbacks are handed over unwrapped, so the wrapped layer calls them directly and no
    // hook here sees them arrive.
    return inner_.connect_sync_root(root, std::move(callbacks), flags);
  }
  Status disconnect_sync_root(platform::CF_CONNECTION_KEY key) override { return inner_.disconnect_sync_root(key); }
  Status execute(const platform::OperationInfo& info, const platform::OperationParameters& parameters) override {
    if (before_execute) before_execute(info, parameters);
    return inner_.execute(info, parameters);
  }
  Status create_placeholders(const std::filesystem::path& base, std::span<platform::PlaceholderCreateInfo> entries,
                             platform::CF_CREATE_FLAGS flags) override {
    // The hook runs for all entries before the single forwarded call: with entries a and b the
    // order is hook(a), hook(b), create. The span is passed on as it came, so per-entry results
    // land in the caller's own entries.
    if (before_create)
      for (const auto& entry : entries) before_create(base, entry.relative_file_name);
    return inner_.create_placeholders(base, entries, flags);
  }
  Result<platform::PlaceholderBasicInfo> get_placeholder_info(const std::filesystem::path& path) override {
    return inner_.get_placeholder_info(path);
  }
  Status update_placeholder(const std::filesystem::path& path, const std::optional<platform::FsMetadata>& metadata,
                            const std::optional<std::string>& identity, platform::CF_UPDATE_FLAGS flags) override {
    // The hook returns nothing, so it cannot stop the update; the call goes on with the arguments
    // the caller chose earlier, whatever the hook did to the file.
    if (before_update) before_update(path);
    return inner_.update_placeholder(path, metadata, identity, flags);
  }
  Status convert_to_placeholder(const std::filesystem::path& path, const std::optional<std::string>& identity,
                                platform::CF_CONVERT_FLAGS flags) override {
    return inner_.convert_to_placeholder(path, identity, flags);
  }
  Status set_pin_state(const std::filesystem::path& path, platform::CF_PIN_STATE state,
                       platform::CF_SET_PIN_FLAGS flags) override {
    return inner_.set_pin_state(path, state, flags);
  }
  Status set_in_sync_state(const std::filesystem::path& path, platform::CF_IN_SYNC_STATE state,
                           platform::CF_SET_IN_SYNC_FLAGS flags) override {
    return inner_.set_in_sync_state(path, state, flags);
  }
  Result<std::vector<platform::FindData>> list_directory(const std::filesystem::path& folder) override {
    // Listings pass unchanged: on_attributes does not touch them, so a test that alters time
    // stamps there still gets the wrapped layer's own values here.
    return inner_.list_directory(folder);
  }
  Result<std::vector<platform::PlaceholderListing>> list_placeholders(const std::filesystem::path& folder) override {
    return inner_.list_placeholders(folder);
  }
  std::optional<platform::FolderStamp> folder_stamp(const std::filesystem::path& folder) override {
    // Returns before the count, so folder_stamps_taken stays 0 for as long as pass_stamps is off.
    if (!pass_stamps) return std::nullopt;
    ++folder_stamps_taken;
    return inner_.folder_stamp(folder);
  }
  std::optional<platform::FolderStamp> tree_stamp(const std::filesystem::path& root) override {
    // Follows the same switch as folder_stamp, so a caller gets both kinds of stamp or neither.
    return pass_stamps ? inner_.tree_stamp(root) : std::nullopt;
  }
  Result<platform::FindData> get_file_attributes(const std::filesystem::path& path) override {
    if (before_attributes) before_attributes(path);
    auto found = inner_.get_file_attributes(path);
    // A failed query skips the hook, as there is no FindData to edit. The edit is made on the
    // local result, so it changes what this caller gets and not what the layer stores.
    if (found && on_attributes) on_attributes(path, *found);
    return found;
  }
  Result<platform::PlaceholderSyncState> get_sync_state(const std::filesystem::path& path) override {
    return inner_.get_sync_state(path);
  }
  Status set_base_etag(const std::filesystem::path& path, const std::string& etag) override {
    return inner_.set_base_etag(path, etag);
  }
  Status set_service_copy_differs(const std::filesystem::path& path, bool differs) override {
    return inner_.set_service_copy_differs(path, differs);
  }
  Status mark_in_sync_at_version(const std::filesystem::path& path, std::uint64_t version,
                                 const std::optional<std::string>& base_etag) override {
    // `version` was chosen by the caller before this point, so an edit made in the hook comes
    // between that choice and the wrapped layer's handling of it.
    if (before_mark_in_sync) before_mark_in_sync();
    return inner_.mark_in_sync_at_version(path, version, base_etag);
  }
  Result<std::filesystem::path> storage_path(const std::filesystem::path& path) override {
    return inner_.storage_path(path);
  }

 private:
  // Not owned: the wrapped layer must outlive the relay.
  platform::CloudFiles& inner_;
};

}  // namespace vt::sync::testing_relay
