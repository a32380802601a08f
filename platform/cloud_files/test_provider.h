// Test support: a private temp folder with a sync folder and a state folder, a layer over them,
// and a provider that records every callback so a test can answer it from its own thread.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "base/testing/temp_folder.h"
#include "platform/cloud_files/cf_errors.h"
#include "platform/cloud_files/cloud_files.h"

namespace vt::platform::testing {

// Gives tests a layer over temporary folders and a provider they can play by hand. The registered
// callbacks copy what they receive into a queue under a lock and wake next(), which hands it to
// the test thread. The test answers through transfer() or acknowledge(), which copy the keys out
// of the callback so that the layer can match the answer to its request. The fixture owns both
// sides and can replace the layer in the middle of a test.
struct Callback {
  CF_CALLBACK_TYPE type;
  CallbackInfo info;
  CallbackParameters params;
};

class RecordingProvider {
 public:
  // The handlers capture this object, so it has to outlive the connection they are registered for.
  // hear_completions is read here, so set it before connecting.
  std::vector<CallbackRegistration> table() {
    auto record = [this](CF_CALLBACK_TYPE type) {
      return [this, type](const CallbackInfo& info, const CallbackParameters& params) {
        std::lock_guard lock(mutex_);
        // Kept twice: next() removes entries from pending_, while all_ keeps the whole history in
        // order of arrival.
        pending_.push_back({type, info, params});
        all_.push_back({type, info, params});
        arrived_.notify_all();
      };
    };
    std::vector<CallbackRegistration> table{{CF_CALLBACK_TYPE_FETCH_DATA, record(CF_CALLBACK_TYPE_FETCH_DATA)},
                                            {CF_CALLBACK_TYPE_NOTIFY_DELETE, record(CF_CALLBACK_TYPE_NOTIFY_DELETE)},
                                            {CF_CALLBACK_TYPE_NOTIFY_RENAME, record(CF_CALLBACK_TYPE_NOTIFY_RENAME)}};
    if (hear_completions) {
      table.push_back({CF_CALLBACK_TYPE_NOTIFY_DELETE_COMPLETION, record(CF_CALLBACK_TYPE_NOTIFY_DELETE_COMPLETION)});
      table.push_back({CF_CALLBACK_TYPE_NOTIFY_RENAME_COMPLETION, record(CF_CALLBACK_TYPE_NOTIFY_RENAME_COMPLETION)});
    }
    // The entry of type NONE marks the end of the table and has to stay last.
    table.push_back({CF_CALLBACK_TYPE_NONE, {}});
    return table;
  }

  // Registers the completion callbacks too.
  bool hear_completions = false;

  // The next callback not yet taken; fails the test after a generous bound.
  std::optional<Callback> next(std::chrono::milliseconds bound = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    // The predicate covers callbacks that came before the call as well as spurious wakeups.
    // Running out of time gives an empty result, which the caller has to check.
    if (!arrived_.wait_for(lock, bound, [&] { return !pending_.empty(); })) return std::nullopt;
    Callback callback = pending_.front();
    pending_.pop_front();
    return callback;
  }

  // Returns a copy made under the lock, so a test can walk through it while more callbacks arrive.
  // Those already taken by next() are included.
  std::vector<Callback> all() {
    std::lock_guard lock(mutex_);
    return all_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<Callback> pending_;
  std::vector<Callback> all_;
};

class CloudFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With an empty path root_ would become plain "Sync", a folder in the working directory.
    ASSERT_FALSE(temp_.path().empty());
    root_ = temp_.path() / "Sync";
    std::filesystem::create_directories(root_);
    make_layer();
  }
  // provider_ is declared after layer_ and would be destroyed before it. Dropping the layer here
  // ends it while the provider its callbacks point to still exists.
  void TearDown() override { layer_.reset(); }
  void make_layer(std::chrono::milliseconds timeout = std::chrono::seconds(10), const Clock* clock = nullptr) {
    // The old layer goes first; assignment alone would build the new one while the old one still
    // held the same state folder.
    layer_.reset();
    layer_ = make_local_cloud_files({temp_.path() / "state", timeout, clock});
  }

  SyncRootInfo root_info(const std::string& id = "Varnotek.CDN!S-1-22-1-0!default") {
    SyncRootInfo info;
    info.id = id;
    info.path = root_.string();
    info.display_name_resource = "Varnotek CDN";
    info.icon_resource = "/usr/bin/vtcdn-desktop,0";
    info.hydration_policy = StorageProviderHydrationPolicy::Full;
    info.hydration_policy_modifier = StorageProviderHydrationPolicyModifier_AutoDehydrationAllowed;
    info.population_policy = StorageProviderPopulationPolicy::AlwaysFull;
    info.in_sync_policy = StorageProviderInSyncPolicy_FileCreationTime | StorageProviderInSyncPolicy_DirectoryCreationTime;
    info.version = "0.37.0";
    info.allow_pinning = true;
    return info;
  }

  // A failed assertion in this or another helper returns from the helper only, and the test body
  // goes on. key_ is set only once the connection stands.
  void register_and_connect() {
    ASSERT_TRUE(layer_->register_sync_root(root_info()));
    auto key = layer_->connect_sync_root(root_, provider_.table(), CF_CONNECT_FLAG_REQUIRE_FULL_FILE_PATH);
    ASSERT_TRUE(key) << key.error().message;
    key_ = *key;
  }

  // A placeholder file in sync whose data is not on the disk.
  void create_file(const std::filesystem::path& folder, const std::string& name, std::int64_t size,
                   const std::string& identity = R"({"d":"site","f":"img","s":"a.png","i":7})") {
    PlaceholderCreateInfo entry;
    entry.relative_file_name = name;
    entry.fs_metadata.file_size = size;
    // A FILETIME counts steps of 100 ns, so this is 1,700,000,000 seconds after the Unix epoch.
    entry.fs_metadata.last_write_time = kFiletimeOfUnixEpoch + 17'000'000'000'000'000;
    entry.file_identity = identity;
    entry.flags = CF_PLACEHOLDER_CREATE_FLAG_MARK_IN_SYNC;
    ASSERT_TRUE(layer_->create_placeholders(folder, {&entry, 1}, CF_CREATE_FLAG_NONE));
    // Each entry carries its own result, so it is checked apart from the status of the call.
    ASSERT_EQ(entry.result, S_OK) << name;
  }
  void create_folder(const std::filesystem::path& folder, const std::string& name) {
    PlaceholderCreateInfo entry;
    entry.relative_file_name = name;
    entry.fs_metadata.file_attributes = FILE_ATTRIBUTE_DIRECTORY;
    entry.file_identity = "dir:" + name;
    // table() registers no callback for filling folders, so the folder is created as one that
    // needs none.
    entry.flags = CF_PLACEHOLDER_CREATE_FLAG_MARK_IN_SYNC | CF_PLACEHOLDER_CREATE_FLAG_DISABLE_ON_DEMAND_POPULATION;
    ASSERT_TRUE(layer_->create_placeholders(folder, {&entry, 1}, CF_CREATE_FLAG_NONE));
    ASSERT_EQ(entry.result, S_OK) << name;
  }

  // The range is the offset plus the size of the data: offset 5 with "abc" covers bytes 5 to 7.
  // The parameters only view the string, which has to live until execute() returns.
  Status transfer(const Callback& fetch, std::int64_t offset, const std::string& data,
                  NTSTATUS status = STATUS_SUCCESS) {
    OperationInfo op{CF_OPERATION_TYPE_TRANSFER_DATA, fetch.info.connection_key, fetch.info.transfer_key,
                     fetch.info.request_key};
    TransferDataParameters params{status, std::as_bytes(std::span(data.data(), data.size())), offset,
                                  static_cast<std::int64_t>(data.size())};
    return layer_->execute(op, params);
  }
  Status acknowledge(const Callback& notice, NTSTATUS status) {
    // Whatever is not a delete notice is answered as a rename, so pass only these two kinds.
    OperationInfo op{notice.type == CF_CALLBACK_TYPE_NOTIFY_DELETE ? CF_OPERATION_TYPE_ACK_DELETE
                                                                     : CF_OPERATION_TYPE_ACK_RENAME,
                     notice.info.connection_key, notice.info.transfer_key, notice.info.request_key};
    return layer_->execute(op, AckParameters{status});
  }

  // Empty both when the parent cannot be listed and when the name is not in it.
  std::optional<FindData> listed(const std::filesystem::path& path) {
    auto entries = layer_->list_directory(path.parent_path());
    if (!entries) return std::nullopt;
    for (auto& entry : *entries)
      if (entry.name == path.filename().string()) return entry;
    return std::nullopt;
  }

  // Reads the disk directly and not through the layer. A file that cannot be opened gives an empty
  // string.
  static std::string content(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Declared first and so destroyed last, after the members that use paths inside it.
  vt::testing::TempFolder temp_{"vt-cloud-files"};
  std::filesystem::path root_;
  std::unique_ptr<LocalCloudFiles> layer_;
  RecordingProvider provider_;
  CF_CONNECTION_KEY key_ = 0;
};

// Turns success into S_OK, so a test can compare either outcome with a single expected code.
inline HRESULT code_of(const Status& status) { return status ? S_OK : hresult_of(status.error()); }
template <class T>
HRESULT code_of(const Result<T>& result) { return result ? S_OK : hresult_of(result.error()); }

}  // namespace vt::platform::testing
