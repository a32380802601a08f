/*
 * Keeps the process-wide list of held deletions behind one mutex, and answers three questions for
 * the handling of local changes: how to acknowledge a report, which service file it means, and
 * whether a folder name is allowed. Deletions enter the list by append or by the limit check, can
 * be summarised while they wait, and leave all at once through take.
 */
#include "desktop/sync/tables/local_helpers.h"

#include <algorithm>
#include <mutex>

#include "desktop/sync/tables/file_index.h"
#include "platform/cloud_files/cloud_files.h"

namespace vt::sync {
namespace {

// Guards HELD_DELETES. It is not recursive, so code holding it must not call another held_deletes
// function.
std::mutex HELD_DELETES_LOCK;
std::vector<PendingDelete> HELD_DELETES;

constexpr std::string_view kReservedFolderNames[] = {"js",    "css",   "img",   "tmp",   "docs",   "temp",    "audio",
                                                     "files", "fonts", "video", "trash", "public", "private", "versions"};
constexpr size_t kHeldSampleSize = 5;

}  // namespace

void held_deletes_append(std::vector<PendingDelete> batch) {
  std::lock_guard lock(HELD_DELETES_LOCK);
  for (auto& record : batch) HELD_DELETES.push_back(std::move(record));
}

std::vector<PendingDelete> held_deletes_take() {
  std::lock_guard lock(HELD_DELETES_LOCK);
  // Swapping in an empty list under the lock gives each record to one taker only.
  return std::exchange(HELD_DELETES, {});
}

std::optional<std::uint64_t> held_deletes_hold_if_over(std::vector<PendingDelete>& batch, std::uint32_t limit) {
  auto files_in = [](const std::vector<PendingDelete>& records) {
    return static_cast<std::uint64_t>(std::count_if(records.begin(), records.end(), [](const auto& r) { return r.place.has_value(); }));
  };
  // Held across the test and the append, so no other thread can empty or fill the list in between.
  std::lock_guard lock(HELD_DELETES_LOCK);
  // With a limit of 10, a batch of 10 files passes and one of 11 is held. A following batch of 1
  // then joins whatever the limit, and the result is 12. Folder records do not count, so a result
  // of 0 still means held.
  if (HELD_DELETES.empty() && (limit == 0 || files_in(batch) <= limit)) return std::nullopt;
  for (auto& record : batch) HELD_DELETES.push_back(std::move(record));
  batch.clear();
  return files_in(HELD_DELETES);
}

HeldSummary held_deletes_summary() {
  HeldSummary summary;
  std::lock_guard lock(HELD_DELETES_LOCK);
  for (const auto& record : HELD_DELETES) {
    if (!record.place) continue;
    ++summary.files;
    if (summary.sample.size() < kHeldSampleSize) summary.sample.push_back(record.rel_path);
  }
  return summary;
}

Status ack_cloud_operation(platform::CloudFiles& cloud_files, const CloudNotice& notice, bool accept) {
  // A notice with a target is a rename, one without is a delete; the acknowledgement type has to
  // match.
  platform::OperationInfo info{notice.target ? platform::CF_OPERATION_TYPE_ACK_RENAME
                                             : platform::CF_OPERATION_TYPE_ACK_DELETE,
                               notice.connection_key, notice.transfer_key, notice.request_key};
  return cloud_files.execute(
      info, platform::AckParameters{accept ? platform::STATUS_SUCCESS : platform::STATUS_UNSUCCESSFUL});
}

std::optional<ServerRecord> find_server_entry(const CloudNotice& notice) {
  // Letter case tells files apart here: "report.pdf" must never stand for "Report.pdf". The
  // case-blind match is the last resort, for a report that carries no blob of ours.
  const std::filesystem::path path = notice.path;
  if (auto exact = file_index_find_exact_path(path)) return ServerRecord{exact->first, exact->second.target()};
  // A folder's blob such as "dir:site" does not parse and falls through to the next lookup.
  if (auto identity = parse_identity(notice.identity)) return ServerRecord{identity->i, identity->target()};
  if (auto indexed = file_index_find_by_path(notice.path)) return ServerRecord{indexed->first, indexed->second.target()};
  return std::nullopt;
}

bool is_valid_cdn_folder_name(std::string_view name) {
  // The length is in bytes. Ruling out empty names here is also what makes front() below valid.
  if (name.empty() || name.size() > 48) return false;
  for (char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!allowed) return false;
  }
  if (name.front() == '_' || name.front() == '-') return false;
  // Whole names are compared: "docs" is refused, "docs2" passes. Capitals are already ruled out,
  // so an exact comparison is enough.
  return std::find(std::begin(kReservedFolderNames), std::end(kReservedFolderNames), name) ==
         std::end(kReservedFolderNames);
}

}  // namespace vt::sync
