// The pieces the engine is put together from: the cloud-files layer it acts through, and the
// steps that other parts of the sync fill in (applying the feed's changes, answering fetches,
// deletes and renames, the quota reading, the local pass, the free-space worker, the speed
// schedule, the conflicts list). They are process-wide, like the callbacks they serve: start-up
// sets them once, tests set their own. A step that nobody has filled fails loudly where it is
// reached (a failure, an error line in the activity log), never quietly succeeds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "base/stop_signal.h"
#include "desktop/core/settings/settings_record.h"
#include "desktop/sync/tables/change_records.h"
#include "desktop/sync/tables/cloud_records.h"
#include "desktop/sync/tables/identity.h"
#include "desktop/sync/tables/status_records.h"
#include "desktop/upload/upload_single/upload_outcome.h"

namespace vt::platform {
class CloudFiles;
class FileActions;
class SyncFolderMount;
}  // namespace vt::platform

namespace vt::service {
class HttpClient;
}

namespace vt::sync {

// What one poll of the change feed hands the apply step, page after page.
struct PullContext {
  std::filesystem::path folder;  // the engine's working folder
  bool full_listing = false;     // the poll began without a cursor
  // Local path (as text) -> file id of every indexed file when the first change arrived (empty
  // while none has); the apply step keeps it current as it creates, moves and removes
  // placeholders. Its memory comes from one
  // arena of the poll, given back whole at the poll's end, so a long listing leaves no holes
  // among what the index and the layer keep.
  std::pmr::monotonic_buffer_resource arena;
  std::pmr::map<std::pmr::string, std::int64_t, std::less<>> occupied{&arena};
  void occupy(const std::filesystem::path& path, std::int64_t id) {
    occupied.insert_or_assign(std::pmr::string(path.native(), &arena), id);
  }
  // In a full listing: the ids indexed when the poll began, and those the listing contained. An
  // id of the first that is missing from the second was deleted on the service since the last
  // poll.
  std::pmr::vector<std::int64_t> indexed_before{&arena};
  std::pmr::vector<std::int64_t> listed{&arena};
  std::uint64_t received = 0;   // changes handed to the apply step so far
  std::uint64_t new_files = 0;  // counted by the apply step
};

// One running engine as its per-tick steps see it.
struct EngineRun {
  const service::HttpClient* client = nullptr;  // the engine's own, for its whole run
  std::string base;                             // API base, as the account stores it
  std::string key;
  std::filesystem::path folder;  // working folder
  const StopSignal* stop = nullptr;
  EngineStatus* status = nullptr;
  const Clock* clock = nullptr;
};

// The local pass of one engine run; made once per run so that it keeps its own memory (what
// it saw at the last pass, the problems it reported) for the run's life. It checks `stop`
// before each upload and returns at once when it is set.
using LocalPass = std::function<void(EngineRun& run)>;

// A file above the single-upload size, sent as a resumable session. `overwrite` names the
// service file it replaces (its address and, when known, the version it must still be).
struct ResumableUpload {
  std::filesystem::path path;  // the bytes to send (the file or its cleaned copy)
  std::string domain;
  std::string folder;
  std::string file_name;
  std::uint64_t activity = 0;  // its done count follows the parts sent
  struct Overwrite {
    std::string url;
    std::optional<std::string> if_match;
  };
  std::optional<Overwrite> overwrite;
  std::optional<std::string> subpath;
  std::optional<std::uint64_t> ttl;
};

// The service's record of a file just uploaded, and what the file looked like when its upload
// began (size and times in nanoseconds since the epoch), so that a file renamed or moved while
// its bytes travelled can be found again.
struct UploadedCopy {
  Target place;
  std::optional<std::string> etag;
  std::int64_t id = 0;  // below 1: the client has no id for it
};
struct UploadFingerprint {
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t created_ns = 0;
};

struct EngineParts {
  platform::CloudFiles* cloud_files = nullptr;
  platform::FileActions* file_actions = nullptr;
  // Mounts the connected sync folder so that every program sees it as the layer does; the
  // mount goes when it is dropped. Left empty, the folder stays an ordinary folder that only
  // this client's calls see through the layer: tests of the plain layer run the engine so.
  std::function<Result<std::unique_ptr<platform::SyncFolderMount>>(const std::filesystem::path& folder)> mount_folder;
  // Clears what an earlier process's mount left on the folder, before the folder is prepared.
  std::function<Status(const std::filesystem::path& folder)> clear_left_mount;

  // Applies one page of the feed, in list order. Problems with single files are logged and
  // skipped; a failure means the page was not applied, and the poll fails with its text.
  std::function<Status(PullContext& pull, std::vector<Change>& changes)> apply_changes;
  // The end of a poll whose pages were all applied: the summary line and, after a full
  // listing, the reconciliation of the folder.
  std::function<Status(PullContext& pull)> finish_pull;
  // Answers a fetch through the layer's transfers (and fails it there when it cannot).
  std::function<void(FetchRequest request)> fetch;
  // Each acknowledges its notice exactly once.
  std::function<void(CloudNotice notice)> on_delete;
  std::function<void(CloudNotice notice)> on_rename;
  std::function<void(EngineRun& run)> read_quota;
  std::function<LocalPass()> make_local_pass;
  // The free-space worker of one engine run; returns soon after `stop` is raised.
  std::function<void(std::filesystem::path folder, std::shared_ptr<StopSignal> stop)> pin_worker;
  std::function<void(const core::Settings& settings)> apply_bandwidth_schedule;
  // The conflicts list of the active account: forgotten at every engine stop; pruned of records
  // whose copy is gone and counted by the status snapshot.
  std::function<void()> forget_conflicts;
  std::function<std::uint64_t()> prune_and_count_conflicts;
  // Keeps the user's copy of a file changed both here and on the service beside the service's
  // version; runs on the engine thread. Gives a failure with its text when it could not.
  std::function<Status(const std::filesystem::path& root, const std::filesystem::path& path,
                       const std::optional<Change>& change)>
      edit_conflict;
  // Puts the service's version of a file back into its placeholder after a conflict set the
  // local change aside (the local pass, for each entry of LOCAL_EDITS); fails while it cannot.
  std::function<Status(const std::filesystem::path& root, const std::filesystem::path& path, const LocalEdit& edit)>
      restore_server_version;
  // Sends one large file through a resumable session, blocking the calling thread.
  std::function<upload::UploadOutcome(EngineRun& run, const ResumableUpload& upload)> upload_resumable;
  // After an upload succeeded but its path is gone: finds the file where it went (or trashes
  // the uploaded copy when it was deleted); every outcome ends in log lines.
  std::function<void(const std::filesystem::path& root, const std::filesystem::path& upload_path,
                     const UploadedCopy& copy, const UploadFingerprint& fingerprint)>
      follow_rename_during_upload;
};

// A copy of the parts, taken under their lock.
EngineParts engine_parts();
void set_engine_parts(EngineParts parts);

// What an unfilled step gives where a failure can be returned: "Не встроено: {what}".
Failure missing_part(std::string_view what);
// The error line it leaves in the activity log where nothing can be returned.
void log_missing_part(std::string_view what);

}  // namespace vt::sync
