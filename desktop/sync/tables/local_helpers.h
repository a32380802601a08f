// Small records and operations that the handling of local changes shares across its threads:
// the record of a local deletion and the held deletions, the acknowledgement of a delete or
// rename report, the service file behind a report, and the rule for folder names on the service.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "desktop/sync/tables/cloud_records.h"
#include "desktop/sync/tables/identity.h"

namespace vt::platform {
class CloudFiles;
}

namespace vt::sync {

// One local deletion waiting for the service's trash: a file record carries the file's place on
// the service, a folder record the components of its path below the sync folder.
struct PendingDelete {
  std::filesystem::path path;
  std::string rel_path;  // the display path
  std::optional<Target> place;
  std::optional<std::vector<std::string>> parts;
  bool operator==(const PendingDelete&) const = default;
};

// HELD_DELETES: deletions held until the user confirms or cancels them.
void held_deletes_append(std::vector<PendingDelete> batch);
std::vector<PendingDelete> held_deletes_take();
// In one step: the batch joins the held list when something is held already, or when `limit` is
// not 0 and the batch has more file records than it. Gives the number of file records held then
// (the batch moved out), or nothing when the batch is not held (left as it was).
std::optional<std::uint64_t> held_deletes_hold_if_over(std::vector<PendingDelete>& batch, std::uint32_t limit);
struct HeldSummary {
  std::uint64_t files = 0;           // file records only
  std::vector<std::string> sample;   // rel_path of the first five file records
};
HeldSummary held_deletes_summary();

// Lets the reported delete or rename go ahead (accept) or refuses it, through the connection,
// transfer and request keys of the notice.
Status ack_cloud_operation(platform::CloudFiles& cloud_files, const CloudNotice& notice, bool accept);

// The service file a report stands for: the file index's entry of exactly its path, else the
// report's identity blob, else an index entry whose path differs only in letter case; nothing
// when none gives one. An id below 1 means the client has no id.
struct ServerRecord {
  std::int64_t id = 0;
  Target place;
  bool operator==(const ServerRecord&) const = default;
};
std::optional<ServerRecord> find_server_entry(const CloudNotice& notice);

// 1 to 48 of a-z, 0-9, "_" and "-", starting with a letter or digit, and none of the reserved
// names.
bool is_valid_cdn_folder_name(std::string_view name);

}  // namespace vt::sync
