// The cloud-files layer: sync-root registration, connection with callbacks, and placeholders,
// as the sync engine uses them. `CloudFiles` is what the engine calls; `FileActions` is what a
// program acting on the sync folder does (read, hold open, delete, rename), which raises the
// callbacks of the connected provider. The test hooks play the user through `FileActions`, the
// engine's own deletes and renames go through it, and the FUSE front (fuse_front.h) turns every
// program's requests into the same calls, so callback delivery has this one entry.
//
// Paths are always the ones the user sees. While the FUSE front is mounted the files themselves
// live in a backing folder; the layer maps every path to it, so the program's own work never
// goes through the mount and never waits on itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "platform/cloud_files/cf_types.h"

namespace vt::platform {

// A folder's state in a form that compares: two equal stamps of one folder mean that nothing a
// listing shows of its items (names, kinds, sizes, times, contents, records) changed between
// the two times they were taken.
struct FolderStamp {
  std::uint64_t epoch = 0;
  std::int64_t watch = 0;
  std::uint64_t change = 0;
  bool operator==(const FolderStamp&) const = default;
};

class CloudFiles {
 public:
  virtual ~CloudFiles() = default;

  // The user the process runs as, in SID form: "S-1-22-1-<uid>".
  virtual Result<std::string> current_user_sid() = 0;

  // Registration (the storage-provider sync-root manager). Registering an id again replaces
  // its record. The returned record holds the folder in canonical form.
  virtual Result<SyncRootInfo> register_sync_root(const SyncRootInfo& info) = 0;
  virtual Status unregister_sync_root(const std::string& id) = 0;
  virtual std::optional<SyncRootInfo> find_sync_root(const std::string& id) = 0;

  // Connection. Callbacks arrive on the layer's own threads until disconnect returns.
  virtual Result<CF_CONNECTION_KEY> connect_sync_root(const std::filesystem::path& sync_root,
                                                      std::vector<CallbackRegistration> callbacks,
                                                      CF_CONNECT_FLAGS flags) = 0;
  virtual Status disconnect_sync_root(CF_CONNECTION_KEY key) = 0;
  // Answers a callback: data for a fetch, or the acknowledgement of a delete or rename.
  virtual Status execute(const OperationInfo& info, const OperationParameters& parameters) = 0;

  // Placeholders.
  virtual Status create_placeholders(const std::filesystem::path& base_directory,
                                     std::span<PlaceholderCreateInfo> entries, CF_CREATE_FLAGS flags) = 0;
  virtual Result<PlaceholderBasicInfo> get_placeholder_info(const std::filesystem::path& path) = 0;
  // `metadata` absent: times, attributes and size stay; `identity` absent: the identity stays.
  virtual Status update_placeholder(const std::filesystem::path& path, const std::optional<FsMetadata>& metadata,
                                    const std::optional<std::string>& identity, CF_UPDATE_FLAGS flags) = 0;
  virtual Status convert_to_placeholder(const std::filesystem::path& path, const std::optional<std::string>& identity,
                                        CF_CONVERT_FLAGS flags) = 0;
  virtual Status set_pin_state(const std::filesystem::path& path, CF_PIN_STATE state, CF_SET_PIN_FLAGS flags) = 0;
  virtual Status set_in_sync_state(const std::filesystem::path& path, CF_IN_SYNC_STATE state,
                                   CF_SET_IN_SYNC_FLAGS flags) = 0;

  // What a directory listing shows of the items (symbolic links reported, never followed).
  virtual Result<std::vector<FindData>> list_directory(const std::filesystem::path& folder) = 0;
  virtual Result<FindData> get_file_attributes(const std::filesystem::path& path) = 0;
  // The listing with each placeholder's record, in one step: a walk over many items needs no
  // further call per item. By default the listing and a look at each item; the local layer
  // reads the records as it lists.
  virtual Result<std::vector<PlaceholderListing>> list_placeholders(const std::filesystem::path& folder);
  // The folder's stamp now, taken before a listing, so that a later walk whose stamp is still
  // the same may keep what that listing showed instead of listing it again. None when the
  // layer cannot tell (the default): the folder must be listed every time. The local layer's
  // stamp misses a few rare ways of writing (folder_watch.h), so a walk lists again now and then.
  virtual std::optional<FolderStamp> folder_stamp(const std::filesystem::path& folder);
  // A stamp of everything below the sync root `root` at once: it changes whenever the stamp of
  // a folder below it, taken before, would change. A folder whose stamp was never taken is not
  // covered, so a walk may skip itself on an equal tree stamp only when the walk after the
  // first of the two took the stamp of every folder it would list. None when the layer cannot
  // tell (the default).
  virtual std::optional<FolderStamp> tree_stamp(const std::filesystem::path& root);

  // The engine's own state of a placeholder, kept in the side store (see PlaceholderSyncState).
  virtual Result<PlaceholderSyncState> get_sync_state(const std::filesystem::path& path) = 0;
  virtual Status set_base_etag(const std::filesystem::path& path, const std::string& etag) = 0;
  virtual Status set_service_copy_differs(const std::filesystem::path& path, bool differs) = 0;
  // Marks the placeholder in sync (and records `base_etag` when given) only while its content
  // is still at `content_version`; otherwise ERROR_CLOUD_FILE_NOT_IN_SYNC and nothing changes.
  virtual Status mark_in_sync_at_version(const std::filesystem::path& path, std::uint64_t content_version,
                                         const std::optional<std::string>& base_etag) = 0;

  // Where the bytes of `path` are on the disk: `path` itself, or its place in the backing
  // folder while the FUSE front is mounted. The engine reads, hashes and copies files there.
  virtual Result<std::filesystem::path> storage_path(const std::filesystem::path& path) = 0;
};

// A file that a program holds open; closing (destroying) it releases it.
class OpenFile {
 public:
  virtual ~OpenFile() = default;
};

enum class DeleteOrder {
  ChildrenFirst,  // each item is reported and removed before the folder that holds it
  FolderFirst,    // the folder is reported first, then everything in it, then all is removed
};

class FileActions {
 public:
  virtual ~FileActions() = default;

  virtual Result<std::unique_ptr<OpenFile>> open_file(const std::filesystem::path& path) = 0;
  // Reads like a program: the data of a placeholder that is not on the disk is fetched first
  // through the provider, and the read waits for it (up to the layer's time-out).
  virtual Result<std::string> read_file(const std::filesystem::path& path, std::int64_t offset,
                                        std::int64_t length) = 0;
  // Deletes a file or a whole folder; each placeholder is reported to the provider, and removed
  // only once the provider has agreed.
  virtual Status delete_item(const std::filesystem::path& path, DeleteOrder order) = 0;
  // Renames or moves; a placeholder's move is reported first and carried out only once agreed.
  virtual Status move_item(const std::filesystem::path& from, const std::filesystem::path& to) = 0;

  // What a program's own file system calls need beyond the above (the FUSE front uses them).
  // Removes one file or one empty folder, as unlink and rmdir do.
  virtual Status remove_entry(const std::filesystem::path& path) = 0;
  // A rename that may replace an existing target, as rename(2) does. A plain file renamed over
  // a placeholder file (an editor's safe-save) replaces the content and keeps the placeholder.
  virtual Status replace_item(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Brings the data of [offset, offset+length) onto the disk when it is not there yet.
  virtual Status make_available(const std::filesystem::path& path, std::int64_t offset, std::int64_t length) = 0;
  // Before a write, truncate or fallocate: brings the whole file onto the disk (a truncate to
  // `keep_size` needs only the bytes it keeps), so the change never mixes with missing data.
  virtual Status prepare_for_write(const std::filesystem::path& path, std::int64_t keep_size) = 0;
  // After a write, truncate or fallocate: the content changed (the version grows, in-sync ends).
  virtual Status content_written(const std::filesystem::path& path) = 0;
  // After a change of times, mode or owner: the file's new look is no content change.
  virtual Status attributes_changed(const std::filesystem::path& path) = 0;
  // Writes like a program: prepare_for_write, the write itself, content_written.
  virtual Status write_file(const std::filesystem::path& path, std::int64_t offset, std::string_view data) = 0;
};

// Operations that can be made to fail by the test knobs.
enum class CloudOp {
  CurrentUserSid,
  RegisterSyncRoot,
  UnregisterSyncRoot,
  ConnectSyncRoot,
  DisconnectSyncRoot,
  Execute,
  CreatePlaceholders,
  GetPlaceholderInfo,
  UpdatePlaceholder,
  ConvertToPlaceholder,
  SetPinState,
  SetInSyncState,
  ListDirectory,
  OpenFile,
  ReadFile,
  DeleteItem,
  MoveItem,
  SyncState,
  WriteFile,
};

struct LocalCloudFilesOptions {
  // Where registrations and side stores are kept; never inside a sync folder.
  std::filesystem::path state_dir;
  // How long a read waits without any data arriving, and a delete or rename for its
  // acknowledgement.
  std::chrono::milliseconds callback_timeout{60'000};
  // The clock those waits are measured on; the system's when absent.
  const Clock* clock = nullptr;
};

// Placeholders over an ordinary folder: a file whose data is not on the disk is a sparse file of
// its logical size, and its state lives in the side store under `state_dir`.
class LocalCloudFiles : public CloudFiles, public FileActions {
 public:
  // Test knobs: a failure injected for an operation is returned by every later call of it until
  // cleared; the call log names each of the latest 10,000 calls ("connect_sync_root /tmp/x", ...).
  virtual void inject_failure(CloudOp op, HRESULT hr) = 0;
  virtual void clear_failure(CloudOp op) = 0;
  virtual std::vector<std::string> calls() const = 0;

  // The FUSE front's hand-over (fuse_front.cpp): attach moves the registered root's tree into
  // `backing` and leaves an empty folder to mount on; from then on every path of the root maps
  // into `backing`. Detach, after the unmount, moves the tree back. Both happen under the
  // layer's lock, so no operation sees the tree half moved.
  virtual Status attach_backing(const std::filesystem::path& sync_root, const std::filesystem::path& backing) = 0;
  virtual Status detach_backing(const std::filesystem::path& sync_root) = 0;
  virtual const std::filesystem::path& state_dir() const = 0;
  // The permission bits an item shows: a cloud-only file keeps none on the disk and shows the
  // ones it had. ERROR_FILE_NOT_FOUND for a cloud-only file whose record was lost, which is
  // never shown.
  virtual Result<std::uint32_t> shown_mode(const std::filesystem::path& path) = 0;
  // Opens the file's storage with `flags` (open(2)'s, without O_CREAT) for a program's handle
  // and returns the descriptor, which the caller closes. A cloud-only file, which keeps no
  // permissions on the disk, opens all the same: its data is brought by make_available before
  // anything reads it.
  virtual Result<int> open_storage(const std::filesystem::path& path, int flags) = 0;
  // Tells `listener` of every placeholder whose file or record the layer changed (the path as
  // the user sees it), so the FUSE front can make the kernel forget what it remembers of it.
  // The listener runs under the layer's lock: it must only take note and return at once.
  using ChangeListener = std::function<void(const std::filesystem::path&)>;
  virtual int add_change_listener(ChangeListener listener) = 0;
  virtual void remove_change_listener(int id) = 0;
};

std::unique_ptr<LocalCloudFiles> make_local_cloud_files(LocalCloudFilesOptions options);

// The keys ("/"-separated, relative to the root) of every item the layer under `state_dir` has a
// record for in the sync root `sync_root`, read without writing anything, so that another
// process may look while the client runs; empty when the root has no records.
std::vector<std::string> recorded_items(const std::filesystem::path& state_dir, const std::filesystem::path& sync_root);

}  // namespace vt::platform
