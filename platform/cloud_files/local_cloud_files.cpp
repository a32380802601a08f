/*
 * Keeps the shared core of a sync folder layer: which root and store a path belongs to, which
 * provider is connected, and how requests reach that provider and its answers come back. A path
 * goes through locate_locked, which pairs it with its root's store, its key there and its place on
 * disk. Requests leave through deliver_locked, each on a thread of its own, and answers return
 * through execute, which matches them to the waiting entry by connection and keys. mutex_ guards
 * the connections, waits, stores and call log; methods ending in _locked expect the caller to hold
 * it. Waiting threads sleep on changed_, which is notified when an answer arrives, a callback ends
 * or a provider disconnects.
 */
#include "platform/cloud_files/local_cloud_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/cloud_files/cf_errors.h"

namespace vt::platform {
namespace detail {

std::string store_name_for(const std::string& root_path);

namespace {

// Set on the layer's delivery threads, so that a callback that disconnects does not wait for
// itself to finish.
thread_local bool IN_DELIVERY = false;

// The name begins each line of the call log, so tests that search the log depend on these
// spellings.
std::string op_name(CloudOp op) {
  switch (op) {
    case CloudOp::CurrentUserSid: return "current_user_sid";
    case CloudOp::RegisterSyncRoot: return "register_sync_root";
    case CloudOp::UnregisterSyncRoot: return "unregister_sync_root";
    case CloudOp::ConnectSyncRoot: return "connect_sync_root";
    case CloudOp::DisconnectSyncRoot: return "disconnect_sync_root";
    case CloudOp::Execute: return "execute";
    case CloudOp::CreatePlaceholders: return "create_placeholders";
    case CloudOp::GetPlaceholderInfo: return "get_placeholder_info";
    case CloudOp::UpdatePlaceholder: return "update_placeholder";
    case CloudOp::ConvertToPlaceholder: return "convert_to_placeholder";
    case CloudOp::SetPinState: return "set_pin_state";
    case CloudOp::SetInSyncState: return "set_in_sync_state";
    case CloudOp::ListDirectory: return "list_directory";
    case CloudOp::OpenFile: return "open_file";
    case CloudOp::ReadFile: return "read_file";
    case CloudOp::DeleteItem: return "delete_item";
    case CloudOp::MoveItem: return "move_item";
    case CloudOp::SyncState: return "sync_state";
    case CloudOp::WriteFile: return "write_file";
  }
  // Reached only by a value that has no case above. Leaving out a default label lets the compiler
  // warn when a new operation has no name yet.
  return "?";
}

}  // namespace

// A stable name for a sync root's side store: FNV-1a of its folder, so that the same folder
// finds its placeholders again after the program restarts.
std::string store_name_for(const std::string& root_path) {
  // The seed and the multiplier decide the file name of every store. Changing either would make
  // the stores already on disk unfindable, and with them the records of their cloud-only files.
  std::uint64_t hash = 1469598103934665603ull;
  // Read as unsigned so that path bytes above 127, as in non-Latin names, are not sign-extended
  // where char is signed; the same folder would otherwise hash differently there.
  for (unsigned char c : root_path) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char name[32];
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(hash));
  return name;
}

namespace {

// Store syncs are spread out: a burst of changes shares one, and losing the last unsynced lines
// costs nothing that the layer cannot recognise on its next look.
constexpr auto kFlushSpacing = std::chrono::milliseconds(250);
// Once the log is longer than this, begin_call_locked drops the oldest line for each new one.
constexpr std::size_t kCallLogLength = 10'000;

}  // namespace

// Keys are relative to the root, and the empty key is the root itself, so an empty top matches
// everything. The slash check keeps siblings apart: top "site" matches "site" and "site/b.png" but
// not "site2/b.png".
bool is_in_key_tree(const std::string& key, const std::string& top) {
  return top.empty() || key == top ||
         (key.size() > top.size() && key.compare(0, top.size(), top) == 0 && key[top.size()] == '/');
}

namespace {

// Access and write times for utimensat and futimens; a zero time leaves that time as it is.
void times_of(FILETIME_COUNT access, FILETIME_COUNT write, struct timespec (&times)[2]) {
  auto timespec_of = [](FILETIME_COUNT ft) {
    const std::int64_t ns = unix_ns_from_filetime(ft);
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    // Division truncates towards zero, so a time before 1970 leaves a negative remainder, which
    // the system calls reject. For -1 ns this turns 0 s and -1 ns into -1 s and 999,999,999 ns.
    if (ts.tv_nsec < 0) {
      ts.tv_nsec += 1'000'000'000;
      --ts.tv_sec;
    }
    return ts;
  };
  times[0] = access ? timespec_of(access) : timespec{0, UTIME_OMIT};
  times[1] = write ? timespec_of(write) : timespec{0, UTIME_OMIT};
}

}  // namespace

// Does not follow a symbolic link: the link's own times are set, not those of its target.
Status set_times(const std::filesystem::path& path, FILETIME_COUNT access, FILETIME_COUNT write) {
  struct timespec times[2];
  times_of(access, write, times);
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return errno_failure(errno);
  return ok();
}

// For a file that is already open: the times land on that very file even if its path has been
// renamed or replaced meanwhile.
Status set_times(int fd, FILETIME_COUNT access, FILETIME_COUNT write) {
  struct timespec times[2];
  times_of(access, write, times);
  if (::futimens(fd, times) != 0) return errno_failure(errno);
  return ok();
}

// Keeps the ranges half-open, disjoint and never touching, by merging whatever the new one
// overlaps or meets. With 0-4 and 8-12 stored, adding 4-8 first absorbs 0-4, then 8-12, and leaves
// the single range 0-12. An empty or reversed range is ignored.
void RangeSet::add(std::int64_t start, std::int64_t end) {
  if (start >= end) return;
  auto it = ranges_.upper_bound(start);
  // Only the last range starting at or before the new start can reach into it from the left;
  // earlier ones end before that range begins.
  if (it != ranges_.begin() && std::prev(it)->second >= start) {
    --it;
    start = it->first;
    end = std::max(end, it->second);
    it = ranges_.erase(it);
  }
  while (it != ranges_.end() && it->first <= end) {
    end = std::max(end, it->second);
    it = ranges_.erase(it);
  }
  ranges_[start] = end;
}

// Because add merges ranges that touch, a covered stretch lies within one stored range, so looking
// at the last one starting at or before start is enough. An empty stretch counts as covered.
bool RangeSet::covers(std::int64_t start, std::int64_t end) const {
  if (start >= end) return true;
  auto it = ranges_.upper_bound(start);
  if (it == ranges_.begin()) return false;
  --it;
  return it->first <= start && it->second >= end;
}

// Takes the table's own mutex. Entries whose count is back at zero do not count as open.
bool OpenTable::is_open_within(const std::filesystem::path& top) {
  std::lock_guard lock(mutex);
  for (const auto& [path, count] : counts)
    if (count > 0 && path_is_within(path, top)) return true;
  return false;
}

// Works on the text of the path alone, so the item need not exist and symbolic links are not
// resolved. If the current folder cannot be determined, the path is normalized as given.
std::filesystem::path normal_path(const std::filesystem::path& path) {
  std::error_code ec;
  auto full = std::filesystem::absolute(path, ec).lexically_normal();
  if (ec) full = path.lexically_normal();
  // A trailing slash leaves an empty file name, so "/a/b/" would differ from "/a/b" as a map key
  // and in its hash. The file system root has no name either and is kept as it is.
  if (!full.has_filename() && full.has_parent_path() && full != full.root_path()) full = full.parent_path();
  return full;
}

std::int64_t ns_of(const struct timespec& ts) { return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec; }
FILETIME_COUNT filetime_of(const struct timespec& ts) { return filetime_from_unix_ns(ns_of(ts)); }

LocalCloudFilesImpl::LocalCloudFilesImpl(LocalCloudFilesOptions options)
    : options_(std::move(options)), registry_(options_.state_dir) {}

LocalCloudFilesImpl::~LocalCloudFilesImpl() {
  {
    std::lock_guard lock(mutex_);
    // Flushed directly, as flush_stores may skip a flush that comes too soon after the last one.
    for (auto& [path, store] : stores_) (void)store->flush();
  }
  std::vector<CF_CONNECTION_KEY> keys;
  {
    std::lock_guard lock(mutex_);
    // The keys are copied first because disconnect_sync_root takes the lock itself and erases from
    // this map.
    for (const auto& [key, connection] : connections_) keys.push_back(key);
  }
  for (auto key : keys) (void)disconnect_sync_root(key);
  std::list<Worker> workers;
  {
    std::lock_guard lock(threads_mutex_);
    // Taken out of the list so that the joins below hold neither lock; a delivery thread needs
    // mutex_ to finish.
    workers.swap(threads_);
  }
  for (auto& worker : workers)
    if (worker.thread.joinable()) worker.thread.join();
}

// Logs the call before looking for an injected failure, so calls made to fail show up in the log
// too. A returned failure must be handed back by the caller before it does any work.
std::optional<Failure> LocalCloudFilesImpl::begin_call_locked(CloudOp op, const std::string& entry) {
  calls_.push_back(op_name(op) + (entry.empty() ? "" : " " + entry));
  if (calls_.size() > kCallLogLength) calls_.pop_front();
  if (auto it = failures_.find(op); it != failures_.end()) return cf_failure(it->second);
  return std::nullopt;
}

// Every later call of this operation fails with hr until clear_failure; a second injection
// replaces the first.
void LocalCloudFilesImpl::inject_failure(CloudOp op, HRESULT hr) {
  std::lock_guard lock(mutex_);
  failures_[op] = hr;
}

void LocalCloudFilesImpl::clear_failure(CloudOp op) {
  std::lock_guard lock(mutex_);
  failures_.erase(op);
}

std::vector<std::string> LocalCloudFilesImpl::calls() const {
  std::lock_guard lock(mutex_);
  return std::vector<std::string>(calls_.begin(), calls_.end());
}

Result<std::string> LocalCloudFilesImpl::current_user_sid() {
  std::lock_guard lock(mutex_);
  if (auto failure = begin_call_locked(CloudOp::CurrentUserSid, "")) return *failure;
  return "S-1-22-1-" + std::to_string(::getuid());
}

// The registry has a lock of its own; the layer's is not held while it resolves the folder,
// which may be the mount point of this very process.
Result<SyncRootInfo> LocalCloudFilesImpl::register_sync_root(const SyncRootInfo& info) {
  {
    std::lock_guard lock(mutex_);
    if (auto failure = begin_call_locked(CloudOp::RegisterSyncRoot, info.id)) return *failure;
  }
  return registry_.register_root(info);
}

// The root is remembered before the registry forgets it, since it could not be looked up by its id
// afterwards. locate_locked falls back on this memory.
Status LocalCloudFilesImpl::unregister_sync_root(const std::string& id) {
  {
    std::lock_guard lock(mutex_);
    if (auto failure = begin_call_locked(CloudOp::UnregisterSyncRoot, id)) return *failure;
    // The root's side store stays: its placeholders are still in the folder and must keep
    // being known as cloud-only files (listings find the store by the folder).
    if (auto root = registry_.find_by_id(id)) unregistered_[root->path] = *root;
  }
  return registry_.unregister_root(id);
}

std::optional<SyncRootInfo> LocalCloudFilesImpl::find_sync_root(const std::string& id) {
  return registry_.find_by_id(id);
}

// Opens a store at first use and keeps it under the root's path. A failed open is not remembered,
// so the next call tries again.
Result<PlaceholderStore*> LocalCloudFilesImpl::store_for_locked(const SyncRootInfo& root) {
  auto it = stores_.find(root.path);
  if (it != stores_.end()) return it->second.get();
  auto store = PlaceholderStore::open(options_.state_dir / "placeholders" / store_name_for(root.path));
  if (!store) return store.error();
  PlaceholderStore* raw = store->get();
  stores_[root.path] = std::move(*store);
  return raw;
}

// Turns a path as the user sees it into everything an operation needs. For a root /home/u/Sync,
// the path /home/u/Sync/site/b.png gets the key "site/b.png"; with a backing folder /data/back
// attached, its disk path is /data/back/site/b.png, otherwise the path within the root itself. A
// path under no known root is an error.
Result<Located> LocalCloudFilesImpl::locate_locked(const std::filesystem::path& path) {
  const auto full = normal_path(path);
  auto root = registry_.find_for_path(full);
  if (!root) {
    // A root unregistered by this process, or by an earlier one, whose store is still there:
    // its cloud-only files are still in the folder and are still no plain files.
    for (const auto& [root_path, info] : unregistered_)
      if (path_is_within(full, root_path)) root = info;
    // Walks from the path itself up to, but not including, the file system root, and takes the
    // nearest folder whose hashed name has a store.
    for (auto folder = full; !root && folder.has_relative_path(); folder = folder.parent_path()) {
      std::error_code ec;
      if (std::filesystem::exists(options_.state_dir / "placeholders" / (store_name_for(folder.string()) + ".json"), ec)) {
        SyncRootInfo info;
        info.path = folder.string();
        // Remembered so that later paths under this folder skip the walk. Only the path is known
        // here; the other fields keep their defaults.
        unregistered_[info.path] = info;
        root = info;
      }
    }
  }
  if (!root) return win32_failure(ERROR_CLOUD_FILE_NOT_UNDER_SYNC_ROOT);
  auto store = store_for_locked(*root);
  if (!store) return store.error();
  std::string key = full.lexically_relative(root->path).generic_string();
  // The root relative to itself is ".", which the stores know as the empty key.
  if (key == ".") key.clear();
  auto backing = backings_.find(root->path);
  const bool in_place = backing == backings_.end();
  const std::filesystem::path root_disk = in_place ? std::filesystem::path(root->path) : backing->second;
  const std::filesystem::path disk = key.empty() ? root_disk : root_disk / key;
  return Located{*root, *store, key, full, disk, in_place, root_disk};
}

// Picks the dirty stores under the lock but syncs them after releasing it, so other operations
// need not wait for the disk. A call within 250 ms of the last pass does nothing and leaves the
// stores dirty for a later call.
void LocalCloudFilesImpl::flush_stores() {
  std::vector<PlaceholderStore*> stores;
  {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (now - last_flush_ < kFlushSpacing) return;
    // Set before the lock is released, so that a second thread arriving now does not flush as
    // well.
    last_flush_ = now;
    for (auto& [path, store] : stores_)
      if (store->dirty()) stores.push_back(store.get());
  }
  // Stores live as long as the layer; their flush is safe beside appends under the lock.
  for (auto* store : stores) (void)store->flush();
}

// Moves the content of a registered root to backing and leaves an empty folder in its place to
// mount on. From then on locate_locked gives disk paths in backing. Only the root itself is
// accepted, not a folder within it, and backing must be on the same file system, as rename cannot
// cross to another.
Status LocalCloudFilesImpl::attach_backing(const std::filesystem::path& sync_root, const std::filesystem::path& backing) {
  std::lock_guard lock(mutex_);
  auto root = registry_.find_for_path(normal_path(sync_root));
  if (!root || std::filesystem::path(root->path) != normal_path(sync_root))
    return win32_failure(ERROR_CLOUD_FILE_NOT_UNDER_SYNC_ROOT);
  if (backings_.count(root->path)) return win32_failure(ERROR_CLOUD_FILE_ALREADY_CONNECTED);
  struct stat st;
  if (::lstat(root->path.c_str(), &st) != 0) return errno_failure(errno);
  // An existing backing is refused because rename would silently replace an empty folder there.
  if (::lstat(backing.c_str(), &st) == 0) return win32_failure(ERROR_ALREADY_EXISTS);
  std::error_code ec;
  std::filesystem::create_directories(backing.parent_path(), ec);
  if (ec) return errno_failure(ec.value());
  // One rename moves the whole tree: every inode, time and record stays as it was.
  if (::rename(root->path.c_str(), backing.c_str()) != 0) return errno_failure(errno);
  if (::mkdir(root->path.c_str(), 0700) != 0) {
    // Saved first, as the rename that puts the tree back may overwrite errno.
    const int error = errno;
    (void)::rename(backing.c_str(), root->path.c_str());
    return errno_failure(error);
  }
  backings_[root->path] = backing;
  return ok();
}

// The reverse of attach_backing, for when the mount is gone: removes the empty mount point and
// moves the tree back to the root's path.
Status LocalCloudFilesImpl::detach_backing(const std::filesystem::path& sync_root) {
  std::lock_guard lock(mutex_);
  auto it = backings_.find(normal_path(sync_root).string());
  if (it == backings_.end()) return win32_failure(ERROR_CLOUD_FILE_INVALID_REQUEST);
  // The mount point is empty once nothing is mounted on it; anything else would be lost.
  if (::rmdir(it->first.c_str()) != 0 && errno != ENOENT) return errno_failure(errno);
  // If this fails the entry stays in backings_, so the call can be repeated; the mount point is
  // gone by then, which is why ENOENT is accepted above.
  if (::rename(it->second.c_str(), it->first.c_str()) != 0) return errno_failure(errno);
  backings_.erase(it);
  return ok();
}

// There is at most one match, as connect_sync_root refuses a second connection to the same root.
std::optional<CF_CONNECTION_KEY> LocalCloudFilesImpl::connection_for_locked(const std::string& root_path) const {
  for (const auto& [key, connection] : connections_)
    if (connection.root_path == root_path) return key;
  return std::nullopt;
}

Result<CF_CONNECTION_KEY> LocalCloudFilesImpl::connect_sync_root(const std::filesystem::path& sync_root,
                                                                  std::vector<CallbackRegistration> callbacks,
                                                                  CF_CONNECT_FLAGS) {
  std::error_code ec;
  // Resolved before the lock is taken because it touches the file system, where the folder may be
  // a mount that this process serves. An error is reported further down, once the call has been
  // logged.
  const auto canonical = std::filesystem::canonical(sync_root, ec);
  std::lock_guard lock(mutex_);
  if (auto failure = begin_call_locked(CloudOp::ConnectSyncRoot, sync_root.string())) return *failure;
  if (ec) return win32_failure(ERROR_CLOUD_FILE_NOT_UNDER_SYNC_ROOT);
  auto root = registry_.find_for_path(canonical);
  if (!root || std::filesystem::path(root->path) != canonical) return win32_failure(ERROR_CLOUD_FILE_NOT_UNDER_SYNC_ROOT);
  if (connection_for_locked(root->path)) return win32_failure(ERROR_CLOUD_FILE_ALREADY_CONNECTED);

  Connection connection{root->path, *root, {}};
  for (auto& registration : callbacks) {
    if (registration.type == CF_CALLBACK_TYPE_NONE) break;  // the end of a table
    // Entries without a function are skipped, so deliver_locked reports such a type as
    // undeliverable. Of two entries for one type the later wins.
    if (registration.callback) connection.callbacks[registration.type] = std::move(registration.callback);
  }
  // Connection, transfer and request keys are drawn from the same counter, so no two of them are
  // equal.
  const CF_CONNECTION_KEY key = next_key_++;
  connections_[key] = std::move(connection);
  return key;
}

// Ends a connection in a fixed order: drop it so that no new callback starts, fail what waits on
// it, wake the waiters, then wait for the callbacks still running. An unknown key, or one already
// disconnected, is an error.
Status LocalCloudFilesImpl::disconnect_sync_root(CF_CONNECTION_KEY key) {
  std::unique_lock lock(mutex_);
  if (auto failure = begin_call_locked(CloudOp::DisconnectSyncRoot, std::to_string(key))) return *failure;
  if (!connections_.erase(key)) return win32_failure(ERROR_CLOUD_FILE_INVALID_REQUEST);
  // Whatever still waits on this provider fails now rather than at its time-out.
  for (auto it = fetches_.begin(); it != fetches_.end();) {
    if (it->second->connection == key) {
      // The failure goes into the fetch before its entry is dropped, so a reader still holding the
      // fetch finds the reason when it wakes.
      it->second->failure = hresult_from_win32(ERROR_CLOUD_FILE_PROVIDER_NOT_RUNNING);
      it = fetches_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [transfer, wait] : acks_)
    if (wait->connection == key) wait->aborted = true;
  changed_.notify_all();
  // A callback already running finishes before disconnect returns; one not yet started never
  // starts, as the connection is gone. A callback that disconnects cannot wait for itself.
  if (!IN_DELIVERY)
    changed_.wait(lock, [&] { return running_callbacks_[key] == 0; });
  running_callbacks_.erase(key);
  return ok();
}

// Starts a thread that hands one request to the provider. Returns false when the root is not
// connected or the provider has no callback for this type, so the caller knows that no answer will
// come. The caller holds mutex_, which the new thread needs first, so the callback cannot begin
// before the caller lets go.
bool LocalCloudFilesImpl::deliver_locked(CF_CONNECTION_KEY key, CF_CALLBACK_TYPE type, CallbackInfo info,
                                         CallbackParameters params) {
  auto connection = connections_.find(key);
  if (connection == connections_.end() || !connection->second.callbacks.count(type)) return false;

  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto body = [this, key, type, info = std::move(info), params = std::move(params), finished] {
    IN_DELIVERY = true;
    CallbackFunction callback;
    {
      std::lock_guard lock(mutex_);
      // Looked up again because the provider may have disconnected since the thread was started.
      auto found = connections_.find(key);
      if (found != connections_.end()) {
        // Copied, so that it outlives the connection if disconnect erases that while the callback
        // runs.
        callback = found->second.callbacks[type];
        // Counted under the same lock as the lookup: a disconnect either sees this callback and
        // waits for it, or has already removed the connection and the callback never runs.
        ++running_callbacks_[key];
      }
    }
    if (callback) {
      // Runs without mutex_, so that the provider can answer through execute from within its
      // callback.
      callback(info, params);
      std::lock_guard lock(mutex_);
      --running_callbacks_[key];
      changed_.notify_all();
    }
    // Set last, when the thread needs no lock any more. The join in deliver_locked happens with
    // mutex_ held and would deadlock on a thread still waiting for it.
    finished->store(true);
  };

  // Taken while the caller holds mutex_; taking the two locks in the opposite order elsewhere
  // could deadlock.
  std::lock_guard threads_lock(threads_mutex_);
  // Join the delivery threads that have ended, so the list stays as short as the work in flight.
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (it->finished->load()) {
      it->thread.join();
      it = threads_.erase(it);
    } else {
      ++it;
    }
  }
  threads_.push_back(Worker{std::thread(std::move(body)), finished});
  return true;
}

// Describes one request for the provider and draws two fresh keys for it: with next_key_ at 5, the
// transfer key is 5 and the request key 6. The answer must bring both back, as acknowledge_locked
// finds the wait by the first and checks the second.
CallbackInfo LocalCloudFilesImpl::callback_info_locked(CF_CONNECTION_KEY key, const Located& at,
                                                       const PlaceholderRecord& record, std::int64_t file_size) {
  CallbackInfo info;
  info.connection_key = key;
  info.normalized_path = at.full.string();
  info.transfer_key = next_key_++;
  info.request_key = next_key_++;
  info.file_identity = record.identity;
  info.file_size = file_size;
  return info;
}

// Takes the provider's answers: data for a fetch, or its verdict on a delete or rename. An answer
// that comes after its connection was dropped is refused, and so are operation types other than
// these.
Status LocalCloudFilesImpl::execute(const OperationInfo& info, const OperationParameters& parameters) {
  std::lock_guard lock(mutex_);
  if (auto failure = begin_call_locked(CloudOp::Execute, std::to_string(info.type))) return *failure;
  if (!connections_.count(info.connection_key)) return win32_failure(ERROR_CLOUD_FILE_INVALID_REQUEST);
  if (info.type == CF_OPERATION_TYPE_TRANSFER_DATA) {
    // The type and the parameters arrive separately; get_if gives null when they do not belong
    // together.
    const auto* transfer = std::get_if<TransferDataParameters>(&parameters);
    if (!transfer) return win32_failure(ERROR_INVALID_PARAMETER);
    return transfer_locked(info, *transfer);
  }
  if (info.type == CF_OPERATION_TYPE_ACK_DELETE || info.type == CF_OPERATION_TYPE_ACK_RENAME) {
    const auto* ack = std::get_if<AckParameters>(&parameters);
    if (!ack) return win32_failure(ERROR_INVALID_PARAMETER);
    return acknowledge_locked(info, *ack);
  }
  return win32_failure(ERROR_CLOUD_FILE_NOT_SUPPORTED);
}

Status LocalCloudFilesImpl::acknowledge_locked(const OperationInfo& info, const AckParameters& params) {
  auto it = acks_.find(info.transfer_key);
  if (it == acks_.end()) return win32_failure(ERROR_CLOUD_FILE_INVALID_REQUEST);
  AckWait& wait = *it->second;
  // An answer counts only once and only for the request it was meant for. A wrong key or kind, a
  // second answer, or one for a wait that a disconnect has aborted changes nothing.
  if (wait.connection != info.connection_key || wait.request_key != info.request_key || wait.expected != info.type ||
      wait.status || wait.aborted)
    return win32_failure(ERROR_CLOUD_FILE_INVALID_REQUEST);
  wait.status = params.completion_status;
  if (wait.undo) {
    // Reported after the fact: nobody waits; a refusal puts the item back.
    auto undo = std::move(wait.undo);
    // The undo was moved out above because erasing the entry may destroy the wait that held it. It
    // runs while execute still holds mutex_.
    const bool refused = params.completion_status != STATUS_SUCCESS;
    acks_.erase(it);
    if (refused) undo();
    return ok();
  }
  // Here someone does wait: the entry stays, and the waiting thread wakes to read the status from
  // it.
  changed_.notify_all();
  return ok();
}

}  // namespace detail

std::unique_ptr<LocalCloudFiles> make_local_cloud_files(LocalCloudFilesOptions options) {
  return std::make_unique<detail::LocalCloudFilesImpl>(std::move(options));
}

// Reads the recorded items straight from the state folder, without a layer and without opening the
// store for writing. The result is empty when there is no store or none can be read, so the two
// cases look alike to the caller.
std::vector<std::string> recorded_items(const std::filesystem::path& state_dir, const std::filesystem::path& sync_root) {
  // The layer keys a root's store by the folder as it was registered: canonical, as the engine
  // registers it, or as given.
  std::error_code ec;
  std::vector<std::string> names = {sync_root.lexically_normal().string()};
  if (auto canonical = std::filesystem::weakly_canonical(sync_root, ec); !ec) names.push_back(canonical.string());
  // The first spelling with a readable store wins. Trailing slashes are dropped first, as "/a/b/"
  // and "/a/b" hash to different store names.
  for (auto& name : names) {
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    const auto base = state_dir / "placeholders" / detail::store_name_for(name);
    if (!std::filesystem::exists(std::filesystem::path(base).concat(".json"), ec)) continue;
    auto store = PlaceholderStore::open_read_only(base);
    // A store that cannot be opened does not end the search; the other spelling is still tried.
    if (!store) continue;
    return (*store)->keys_in_tree("");
  }
  return {};
}

}  // namespace vt::platform
