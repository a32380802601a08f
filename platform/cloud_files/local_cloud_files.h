// Internals of the local cloud-files layer, shared by its source files: registration and
// connection with callback delivery (local_cloud_files.cpp), what the layer notices of a file
// (local_records.cpp), placeholder operations and listings (local_placeholders.cpp), fetching
// (local_hydration.cpp), and what programs do to files (local_file_actions.cpp,
// local_writes.cpp).
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/cloud_files/cloud_files.h"
#include "platform/cloud_files/placeholder_store.h"
#include "platform/cloud_files/sync_root_registry.h"

namespace vt::platform::detail {

class FolderWatch;

// Byte ranges [start, end) merged as they arrive.
class RangeSet {
 public:
  void add(std::int64_t start, std::int64_t end);
  bool covers(std::int64_t start, std::int64_t end) const;

 private:
  std::map<std::int64_t, std::int64_t> ranges_;
};

// Whether every byte of data the open file holds lies in `written` (holes count as no data).
// False when the file's data map cannot be read.
bool data_lies_within(int fd, const RangeSet& written);

// How many handles programs hold on each path; shared with the handles so that a handle may
// safely outlive the layer.
struct OpenTable {
  std::mutex mutex;
  std::map<std::string, int> counts;
  bool is_open_within(const std::filesystem::path& top);
};

// An item of a sync root, located: its registration, its side store and its key there.
struct Located {
  SyncRootInfo root;
  PlaceholderStore* store = nullptr;
  std::string key;  // relative to the root, "/"-separated; empty for the root itself
  std::filesystem::path full;  // as the user sees it; what callbacks report
  std::filesystem::path disk;  // where the item is: `full`, or its place in the backing folder
  bool in_place = true;        // no front is mounted over the root
  std::filesystem::path root_disk;  // where the root's tree is
};

// Whether `key` is `top` or lies below it ("a" holds "a/b", not "ab").
bool is_in_key_tree(const std::string& key, const std::string& top);
// A cloud-only file whose record was lost (the layer stopped before its record reached the
// disk): kept at mode 0000 with no data, it is no file of the user's and is never shown.
bool is_orphan_placeholder(const struct stat& st);

class LocalCloudFilesImpl final : public LocalCloudFiles {
 public:
  explicit LocalCloudFilesImpl(LocalCloudFilesOptions options);
  ~LocalCloudFilesImpl() override;

  Result<std::string> current_user_sid() override;
  Result<SyncRootInfo> register_sync_root(const SyncRootInfo& info) override;
  Status unregister_sync_root(const std::string& id) override;
  std::optional<SyncRootInfo> find_sync_root(const std::string& id) override;
  Result<CF_CONNECTION_KEY> connect_sync_root(const std::filesystem::path& sync_root,
                                              std::vector<CallbackRegistration> callbacks,
                                              CF_CONNECT_FLAGS flags) override;
  Status disconnect_sync_root(CF_CONNECTION_KEY key) override;
  Status execute(const OperationInfo& info, const OperationParameters& parameters) override;

  Status create_placeholders(const std::filesystem::path& base_directory, std::span<PlaceholderCreateInfo> entries,
                             CF_CREATE_FLAGS flags) override;
  Result<PlaceholderBasicInfo> get_placeholder_info(const std::filesystem::path& path) override;
  Status update_placeholder(const std::filesystem::path& path, const std::optional<FsMetadata>& metadata,
                            const std::optional<std::string>& identity, CF_UPDATE_FLAGS flags) override;
  Status convert_to_placeholder(const std::filesystem::path& path, const std::optional<std::string>& identity,
                                CF_CONVERT_FLAGS flags) override;
  Status set_pin_state(const std::filesystem::path& path, CF_PIN_STATE state, CF_SET_PIN_FLAGS flags) override;
  Status set_in_sync_state(const std::filesystem::path& path, CF_IN_SYNC_STATE state,
                           CF_SET_IN_SYNC_FLAGS flags) override;
  Result<std::vector<FindData>> list_directory(const std::filesystem::path& folder) override;
  Result<std::vector<PlaceholderListing>> list_placeholders(const std::filesystem::path& folder) override;
  std::optional<FolderStamp> folder_stamp(const std::filesystem::path& folder) override;
  std::optional<FolderStamp> tree_stamp(const std::filesystem::path& root) override;
  Result<FindData> get_file_attributes(const std::filesystem::path& path) override;
  Result<PlaceholderSyncState> get_sync_state(const std::filesystem::path& path) override;
  Status set_base_etag(const std::filesystem::path& path, const std::string& etag) override;
  Status set_service_copy_differs(const std::filesystem::path& path, bool differs) override;
  Status mark_in_sync_at_version(const std::filesystem::path& path, std::uint64_t content_version,
                                 const std::optional<std::string>& base_etag) override;
  Result<std::filesystem::path> storage_path(const std::filesystem::path& path) override;

  Result<std::unique_ptr<OpenFile>> open_file(const std::filesystem::path& path) override;
  Result<std::string> read_file(const std::filesystem::path& path, std::int64_t offset, std::int64_t length) override;
  Status delete_item(const std::filesystem::path& path, DeleteOrder order) override;
  Status move_item(const std::filesystem::path& from, const std::filesystem::path& to) override;
  Status remove_entry(const std::filesystem::path& path) override;
  Status replace_item(const std::filesystem::path& from, const std::filesystem::path& to) override;
  Status make_available(const std::filesystem::path& path, std::int64_t offset, std::int64_t length) override;
  Status prepare_for_write(const std::filesystem::path& path, std::int64_t keep_size) override;
  Status content_written(const std::filesystem::path& path) override;
  Status attributes_changed(const std::filesystem::path& path) override;
  Status write_file(const std::filesystem::path& path, std::int64_t offset, std::string_view data) override;

  void inject_failure(CloudOp op, HRESULT hr) override;
  void clear_failure(CloudOp op) override;
  std::vector<std::string> calls() const override;
  Status attach_backing(const std::filesystem::path& sync_root, const std::filesystem::path& backing) override;
  Status detach_backing(const std::filesystem::path& sync_root) override;
  const std::filesystem::path& state_dir() const override { return options_.state_dir; }
  Result<std::uint32_t> shown_mode(const std::filesystem::path& path) override;
  Result<int> open_storage(const std::filesystem::path& path, int flags) override;
  int add_change_listener(ChangeListener listener) override;
  void remove_change_listener(int id) override;

 private:
  struct Connection {
    std::string root_path;
    SyncRootInfo root;
    std::map<CF_CALLBACK_TYPE, CallbackFunction> callbacks;
  };
  struct FetchSession {
    CF_CONNECTION_KEY connection = 0;
    CF_TRANSFER_KEY transfer_key = 0;
    CF_REQUEST_KEY request_key = 0;
    std::string path;  // whole path of the file
    std::int64_t file_size = 0;
    std::int64_t required_start = 0, required_end = 0;
    HRESULT failure = S_OK;  // set when the fetch failed, timed out or was cut off
    bool done = false;
    std::chrono::steady_clock::time_point last_progress;  // the deadline counts from here
  };
  struct AckWait {
    CF_CONNECTION_KEY connection = 0;
    CF_OPERATION_TYPE expected = CF_OPERATION_TYPE_ACK_DELETE;
    CF_REQUEST_KEY request_key = 0;
    std::optional<NTSTATUS> status;
    bool aborted = false;
    // Set when the change was reported after another program already made it in the folder
    // itself: nobody waits, and a refusal runs this to put the item back.
    std::function<void()> undo;
  };

  // Logs the call and returns the failure injected for it, if any.
  std::optional<Failure> begin_call_locked(CloudOp op, const std::string& entry);
  Result<Located> locate_locked(const std::filesystem::path& path);
  Result<PlaceholderStore*> store_for_locked(const SyncRootInfo& root);
  std::optional<CF_CONNECTION_KEY> connection_for_locked(const std::string& root_path) const;
  // The record of a placeholder after noticing what programs changed since the layer last
  // looked: a different size, time, inode or (for a cloud-only file) allocation means a
  // program changed the content, so it is no longer in sync and its version grows. `known`
  // is the item's lstat when the caller has it already. An item that is gone keeps its record
  // (see adopt_moved_locked); an item without one that carries a missing record's inode takes
  // it over.
  Result<std::optional<PlaceholderRecord>> current_record_locked(const Located& at, const struct stat* known = nullptr);
  // Whether a file being fetched that gained blocks holds data only where transfers put it.
  bool only_own_blocks_grew_locked(const Located& at);
  // The stored record of an item that is exactly as the record remembers it (`st` its lstat);
  // none when current_record_locked has anything to notice or to do.
  std::optional<PlaceholderRecord> unchanged_record_locked(PlaceholderStore* store, const std::string& key,
                                                           const struct stat& st);
  // The same for a path that must be a placeholder: a plain file is ERROR_NOT_A_CLOUD_FILE.
  Result<PlaceholderRecord> placeholder_record_locked(const Located& at);
  // Records the file's present look as the one to compare with later.
  Status rebase_locked(const Located& at, PlaceholderRecord record);
  // The content changed by the layer's own hand or a program's through the layer.
  Status bump_locked(const Located& at, PlaceholderRecord record);
  // A missing placeholder whose inode an unknown item at `at` carries: another program moved it
  // in the folder itself. The record follows and the provider hears of the move afterwards.
  std::optional<PlaceholderRecord> adopt_moved_locked(const Located& at, const struct stat& st);
  // A placeholder that a rename replaces: its removal was agreed, and it goes only once the
  // rename is agreed too, in one step with it.
  struct Replaced {
    Located at;
    PlaceholderRecord record;
  };
  // move_item's work under the layer's lock; with `replaced`, the rename goes over it.
  Status move_locked(std::unique_lock<std::mutex>& lock, const std::filesystem::path& from,
                     const std::filesystem::path& to, const std::optional<Replaced>& replaced);
  // Frees the file's data, refusing while anyone holds it open (every process, not only this
  // layer's handles) and keeping everyone out from the last check to the end of the truncate.
  Status dehydrate_locked(const Located& at, PlaceholderRecord& record, std::int64_t size, bool verify);
  void abort_fetches_locked(const std::string& path, HRESULT why);
  // Tells the change listeners that the item at `path` (as the user sees it) changed or went.
  void notify_changed_locked(const std::filesystem::path& path);
  // Makes the stores' appended changes durable, outside the layer's lock.
  void flush_stores();


  // Callback delivery: runs the connection's callback on a thread of the layer, unless the
  // connection is gone by then. Returns false when no callback of that type is registered.
  bool deliver_locked(CF_CONNECTION_KEY key, CF_CALLBACK_TYPE type, CallbackInfo info, CallbackParameters params);
  CallbackInfo callback_info_locked(CF_CONNECTION_KEY key, const Located& at, const PlaceholderRecord& record,
                                    std::int64_t file_size);
  // Waits until the placeholder's bytes [offset, offset+length) are on the disk.
  Status wait_for_data_locked(std::unique_lock<std::mutex>& lock, const Located& at, const PlaceholderRecord& record,
                              std::int64_t offset, std::int64_t length);
  // Reports a delete or rename of a placeholder and waits for the provider's answer.
  Status report_and_wait_locked(std::unique_lock<std::mutex>& lock, const Located& at,
                                const PlaceholderRecord& record, CF_CALLBACK_TYPE type, CallbackParameters params);
  // After an agreed delete or rename: tells the provider whether it was carried out.
  void report_completion_locked(const Located& at, const PlaceholderRecord& record, CF_CALLBACK_TYPE type,
                                CallbackParameters params);
  Status make_available_locked(std::unique_lock<std::mutex>& lock, const Located& at, std::int64_t offset,
                               std::int64_t length);
  // A program opened or read the placeholder at `at`: its last use moves to now.
  void note_use_locked(const Located& at);
  Status transfer_locked(const OperationInfo& info, const TransferDataParameters& params);
  Status acknowledge_locked(const OperationInfo& info, const AckParameters& params);

  LocalCloudFilesOptions options_;
  SyncRootRegistry registry_;
  std::shared_ptr<OpenTable> open_files_ = std::make_shared<OpenTable>();

  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  std::map<std::string, std::unique_ptr<PlaceholderStore>> stores_;
  std::map<CF_CONNECTION_KEY, Connection> connections_;
  std::map<CF_CONNECTION_KEY, int> running_callbacks_;
  std::map<CF_TRANSFER_KEY, std::shared_ptr<FetchSession>> fetches_;
  std::map<std::string, RangeSet> arrived_;  // bytes transferred so far into dehydrated files
  std::map<CF_TRANSFER_KEY, std::shared_ptr<AckWait>> acks_;
  std::map<std::string, std::filesystem::path> backings_;  // root path -> backing folder
  std::map<std::string, SyncRootInfo> unregistered_;       // roots whose stores outlive them
  std::chrono::steady_clock::time_point last_flush_;
  // Keys (per store) of placeholders found missing: candidates for adopt_moved_locked.
  std::map<PlaceholderStore*, std::set<std::string>> missing_;
  std::map<int, ChangeListener> listeners_;
  int next_listener_ = 1;
  // Started by the first folder_stamp (local_listing.cpp); none when the system gives no watch.
  std::shared_ptr<FolderWatch> folder_watch_;
  bool folder_watch_tried_ = false;
  std::map<CloudOp, HRESULT> failures_;
  // The latest calls only: the log lives as long as the process, and with the FUSE front
  // every program's open and listing in the folder is a call.
  std::deque<std::string> calls_;
  std::int64_t next_key_ = 1;

  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::mutex threads_mutex_;  // taken after mutex_, never before it
  std::list<Worker> threads_;
};

// Helpers shared by the source files.
// What a listing shows of one item: `record` when it is a placeholder. `link_path` is looked
// through only when the item is a symbolic link, to tell whether it names a folder.
FindData find_data_of(std::string name, const struct stat& st, const std::filesystem::path& link_path,
                      const PlaceholderRecord* record);
// Takes the item's present look (`st`) into `record` as the one to compare with later.
void take_look(const Located& at, PlaceholderRecord& record, const struct stat& st);
// The same for an item at `disk` (which only a file with its data on the disk needs).
void take_look(bool in_place, const std::filesystem::path& disk, PlaceholderRecord& record, const struct stat& st);
std::filesystem::path normal_path(const std::filesystem::path& path);
FILETIME_COUNT filetime_of(const struct timespec& ts);
std::int64_t ns_of(const struct timespec& ts);
Failure errno_failure(int error);
// Sets access and write times; a zero time leaves that time as it is.
Status set_times(const std::filesystem::path& path, FILETIME_COUNT access, FILETIME_COUNT write);
Status set_times(int fd, FILETIME_COUNT access, FILETIME_COUNT write);

}  // namespace vt::platform::detail
