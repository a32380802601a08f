// The single-file operations the engine performs on the sync folder through the cloud-files
// layer: names the folder can hold, folder and file placeholders, refreshing a placeholder from
// the service (keeping its pin), putting the service version back, marking in sync, turning an
// uploaded file into a placeholder, the delayed re-mark after a move, and the service's change
// time as a file time. None keeps state between calls; any thread may call them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "desktop/sync/server_to_folder/local_names.h"
#include "desktop/sync/tables/change_records.h"
#include "platform/cloud_files/cf_types.h"

namespace vt::platform {
class CloudFiles;
}
namespace vt::upload {
class PreparedUpload;
}

namespace vt::sync {

using platform::FILETIME_COUNT;

struct PlaceholderSpec {
  std::string name;      // inside its parent, already safe
  std::string identity;  // the blob for a file, "dir:" and the name for a folder
  std::uint64_t size = 0;
  FILETIME_COUNT time = 0;
  bool is_dir = false;
  std::string base_etag;  // the service version a new file placeholder stands for, when known
};

// RFC 3339 (or the same without an offset, read as UTC) as a file time; absent, unreadable or
// unrepresentable text is 1970-01-01 00:00:00 UTC.
FILETIME_COUNT server_time_to_filetime(const std::optional<std::string>& text);

// Creates the folder `name` under `parent` unless something is there already; the folder's path,
// or "папка {folder}: {error}".
Result<std::filesystem::path> create_folder_placeholders(platform::CloudFiles& cloud_files,
                                                         const std::filesystem::path& parent, const std::string& name,
                                                         FILETIME_COUNT time);
// One placeholder, created in sync; the layer's failure as it comes.
Status create_placeholders(platform::CloudFiles& cloud_files, const std::filesystem::path& parent,
                           const PlaceholderSpec& spec);
// Several placeholders in one folder, created in sync by one call of the layer (one store append
// and one disk sync for all of them): the outcome of each in order, or the failure of the call.
Result<std::vector<Status>> create_placeholders(platform::CloudFiles& cloud_files, const std::filesystem::path& parent,
                                                std::span<const PlaceholderSpec> specs);

// Takes the service's size, times and identity, drops the local data and marks in sync; with
// `verify` only while the file is still in sync.
enum class Verify { Off, On };
Status update_placeholder(platform::CloudFiles& cloud_files, const std::filesystem::path& path, std::int64_t size,
                          FILETIME_COUNT time, const std::string& identity, Verify verify);
// The same, taking a pinned file's pin off for the update and putting it back after.
Status update_placeholder_keep_pin(platform::CloudFiles& cloud_files, const std::filesystem::path& path,
                                   std::int64_t size, FILETIME_COUNT time, const std::string& identity, Verify verify);
// Puts the service version of `change` over the local file (its data is fetched at the next
// open); the failure's text is the system error alone.
Status restore_server_version(platform::CloudFiles& cloud_files, const std::filesystem::path& path,
                              const Change& change);

Status mark_in_sync(platform::CloudFiles& cloud_files, const std::filesystem::path& path);
// The file keeps its data and becomes an in-sync placeholder carrying `identity`.
Status convert_to_cloud_placeholder(platform::CloudFiles& cloud_files, const std::filesystem::path& path,
                                    const std::string& identity);
std::string convert_error_text(const Failure& error);
std::string in_sync_error_text(const Failure& error);

// After the engine moved a placeholder: writes `identity` into it 0.4 s and again 2.0 s later, on
// a thread of its own. The in-sync mark comes back only for a file that was in sync when the
// move happened and whose content has not changed since; an edit is never marked in sync.
void spawn_remark_in_sync(platform::CloudFiles& cloud_files, const std::filesystem::path& path,
                          const std::string& identity);
// The same work without the thread and the waits, for callers and tests that time it themselves.
struct RemarkBasis {
  bool was_in_sync = false;
  std::uint64_t content_version = 0;
};
RemarkBasis remark_basis(platform::CloudFiles& cloud_files, const std::filesystem::path& path);
void remark_in_sync_once(platform::CloudFiles& cloud_files, const std::filesystem::path& path,
                         const std::string& identity, const RemarkBasis& basis);
// Waits until every re-mark thread has ended (tests, before their layer goes).
void wait_for_remark_threads();
// Starts a re-mark's thread, throwing std::system_error when it cannot, as std::thread does.
// Tests put their own in to play a system out of threads; empty: std::thread.
using RemarkThreadStarter = std::function<void(std::function<void()>)>;
void set_remark_thread_starter(RemarkThreadStarter starter);

// Lets go of a prepared upload; a cleaned copy is deleted with it, the user's file never.
void drop_temp_copy(upload::PreparedUpload prepared);

}  // namespace vt::sync
