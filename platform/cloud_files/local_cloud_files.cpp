#include "platform/cloud_files/local_cloud_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/cloud_files/cf_errors.h"

namespace vt::platform {
namespace detail {
namespace {

// Set on the layer's delivery threads, so that a callback that disconnects does not wait for
// itself to finish.
thread_local bool IN_DELIVERY = false;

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
  }
  return "?";
}

// A stable name for a sync root's side store: FNV-1a of its folder, so that the same folder
// finds its placeholders again after the program restarts.
std::string store_name_for(const std::string& root_path) {
  std::uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : root_path) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char name[32];
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(hash));
  return name;
}

}  // namespace

void RangeSet::add(std::int64_t start, std::int64_t end) {
  if (start >= end) return;
  auto it = ranges_.upper_bound(start);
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

bool RangeSet::covers(std::int64_t start, std::int64_t end) const {
  if (start >= end) return true;
  auto it = ranges_.upper_bound(start);
  if (it == ranges_.begin()) return false;
  --it;
  return it->first <= start && it->second >= end;
}

bool OpenTable::is_open_within(const std::filesystem::path& top) {
  std::lock_guard lock(mutex);
  for (const auto& [path, count] : counts)
    if (count > 0 && path_is_within(path, top)) return true;
  return false;
}

std::filesystem::path normal_path(const std::filesystem::path& path) {
  std::error_code ec;
  auto full = std::filesystem::absolute(path, ec).lexically_normal();
  if (ec) full = path.lexically_normal();
  if (!full.has_filename() && full.has_parent_path() && full != full.root_path()) full = full.parent_path();
  return full;
}

std::int64_t ns_of(const struct timespec& ts) { return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec; }
FILETIME_COUNT filetime_of(const struct timespec& ts) { return filetime_from_unix_ns(ns_of(ts)); }

LocalCloudFilesImpl::LocalCloudFilesImpl(LocalCloudFilesOptions options)
    : options_(std::move(options)), registry_(options_.state_dir) {}

LocalCloudFilesImpl::~LocalCloudFilesImpl() {
  std::vector<CF_CONNECTION_KEY> keys;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [key, connection] : connections_) keys.push_back(key);
  }
  for (auto key : keys) (void)disconnect_sync_root(key);
  std::list<Worker> workers;
  {
    std::lock_guard lock(threads_mutex_);
    workers.swap(threads_);
  }
  for (auto& worker : workers)
    if (worker.thread.joinable()) worker.thread.join();
}

std::optional<Failure> LocalCloudFilesImpl::begin_call_locked(CloudOp op, const std::string& entry) {
  calls_.push_back(op_name(op) + (entry.empty() ? "" : " " + entry));
  if (auto it = failures_.find(op); it != failures_.end()) return cf_failure(it->second);
  return std::nullopt;
}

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
  return calls_;
}

Result<std::string> LocalCloudFilesImpl::current_user_sid() {
  std::lock_guard lock(mutex_);
  if (auto failure = begin_call_locked(CloudOp::CurrentUserSid, "")) return *failure;
  return "S-1-22-1-" + std::to_string(::getuid());
}

Result<SyncRootInfo> LocalCloudFilesImpl::register_sync_root(const SyncRootInfo& info) {
  std::lock_guard lock(mutex_);
  if (auto failure = begin_call_locked(CloudOp::RegisterSyncRoot, info.id)) return *failure;
  return registry_.register_root(info);
}

Status LocalCloudFilesImpl::unregister_sync_root(const std::string& id) {
  std::lock_guard lock(mutex_);
  if (auto failure = begin_call_locked(CloudOp::UnregisterSyncRoot, id)) return *failure;
  return registry_.unregister_root(id);
}

std::optional<SyncRootInfo> LocalCloudFilesImpl::find_sync_root(const std::string& id) {
  return registry_.find_by_id(id);
}

Result<PlaceholderStore*> LocalCloudFilesImpl::store_for_locked(const SyncRootInfo& root) {
  auto it = stores_.find(root.path);
  if (it != stores_.end()) return it->second.get();
  auto store = PlaceholderStore::open(options_.state_dir / "placeholders" / store_name_for(root.path));
  if (!store) return store.error();
  PlaceholderStore* raw = store->get();
  stores_[root.path] = std::move(*store);
  return raw;
}

Result<Located> LocalCloudFilesImpl::locate_locked(const std::filesystem::path& path) {
  const auto full = normal_path(path);
  auto root = registry_.find_for_path(full);
  if (!root) return win32_failure(ERROR_CLOUD_FILE_NOT_UNDER_SYNC_ROOT);
  auto store = store_for_locked(*root);
  if (!store) return store.error();
  std::string key = full.lexically_relative(root->path).generic_string();
  if (key == ".") key.clear();
  return Located{*root, *store, key, full};
}

std::optional<CF_CONNECTION_KEY> LocalCloudFilesImpl::connection_for_locked(const std::string& root_path) const {
  for (const auto& [key, connection] : connections_)
    if (connection.root_path == root_path) return key;
  return std::nullopt;
}

Result<CF_CONNECTION_KEY> LocalCloudFilesImpl::connect_sync_root(const std::filesystem::path& sync_root,
                                                                  std::vector<CallbackRegistration> callbacks,
                                                                  CF_CONNECT_FLAGS) {
  std::lock_guard lock(mutex_);
  if (auto failure = begin_call_locked(CloudOp::ConnectSyncRoot, sync_root.string())) return *failure;
  std::error_code ec;
  const auto canonical = std::filesystem::canonical(sync_root, ec);
  if (ec) return win32_failure(ERROR_CLOUD_FILE_NOT_UNDER_SYNC_ROOT);
  auto root = registry_.find_for_path(canonical);
  if (!root || std::filesystem::path(root->path) != canonical) return win32_failure(ERROR_CLOUD_FILE_NOT_UNDER_SYNC_ROOT);
  if (connection_for_locked(root->path)) return win32_failure(ERROR_CLOUD_FILE_ALREADY_CONNECTED);

  Connection connection{root->path, *root, {}};
  for (auto& registration : callbacks) {
    if (registration.type == CF_CALLBACK_TYPE_NONE) break;  // the end of a table
    if (registration.callback) connection.callbacks[registration.type] = std::move(registration.callback);
  }
  const CF_CONNECTION_KEY key = next_key_++;
  connections_[key] = std::move(connection);
  return key;
}

Status LocalCloudFilesImpl::disconnect_sync_root(CF_CONNECTION_KEY key) {
  std::unique_lock lock(mutex_);
  if (auto failure = begin_call_locked(CloudOp::DisconnectSyncRoot, std::to_string(key))) return *failure;
  if (!connections_.erase(key)) return win32_failure(ERROR_CLOUD_FILE_INVALID_REQUEST);
  // Whatever still waits on this provider fails now rather than at its time-out.
  for (auto it = fetches_.begin(); it != fetches_.end();) {
    if (it->second->connection == key) {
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
      auto found = connections_.find(key);
      if (found != connections_.end()) {
        callback = found->second.callbacks[type];
        ++running_callbacks_[key];
      }
    }
    if (callback) {
      callback(info, params);
      std::lock_guard lock(mutex_);
      --running_callbacks_[key];
      changed_.notify_all();
    }
    finished->store(true);
  };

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

Status LocalCloudFilesImpl::execute(const OperationInfo& info, const OperationParameters& parameters) {
  std::lock_guard lock(mutex_);
  if (auto failure = begin_call_locked(CloudOp::Execute, std::to_string(info.type))) return *failure;
  if (!connections_.count(info.connection_key)) return win32_failure(ERROR_CLOUD_FILE_INVALID_REQUEST);
  if (info.type == CF_OPERATION_TYPE_TRANSFER_DATA) {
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
  if (wait.connection != info.connection_key || wait.request_key != info.request_key || wait.expected != info.type ||
      wait.status || wait.aborted)
    return win32_failure(ERROR_CLOUD_FILE_INVALID_REQUEST);
  wait.status = params.completion_status;
  changed_.notify_all();
  return ok();
}

}  // namespace detail

std::unique_ptr<LocalCloudFiles> make_local_cloud_files(LocalCloudFilesOptions options) {
  return std::make_unique<detail::LocalCloudFilesImpl>(std::move(options));
}

}  // namespace vt::platform
