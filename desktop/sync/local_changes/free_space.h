// The free-space worker: carries out what the user asked of items in the sync folder (keep on
// this device: download; free up space: drop the local data and the mark), and frees files not
// used for FREE_AFTER_DAYS days. One worker per engine run, in passes two seconds apart, ending
// soon after the engine's stop signal. It works only through the cloud-files layer and makes no
// request to the service: a pinned file's data arrives through the engine's fetch. A pass lists
// only the folders whose stamp changed (or that still hold work), and none at all while the
// stamp of the whole folder stays the same, so an idle client with a large folder costs next to
// nothing; every half hour it lists everything, as the age pass does.
//
// It never frees a file whose bytes the service does not hold: one not in sync (or whose in-sync
// mark went stale when a program wrote to it), one uploaded as a cleaned copy, one that is open
// or pinned. The layer refuses the open, pinned and changed ones on its own; the worker checks
// the rest again just before it asks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "base/stop_signal.h"
#include "desktop/sync/tables/recent_hydrations.h"
#include "platform/cloud_files/cf_types.h"
#include "platform/cloud_files/cloud_files.h"

namespace vt::platform {
class CloudFiles;
class FileActions;
}  // namespace vt::platform

namespace vt::sync {

enum class PinAction {
  KeepLocal,  // a pinned file without its data: read it so that it is downloaded
  FreeSpace,  // an unpinned file with its data: free it, then clear the mark
  ClearPin,   // an unpinned file already without data, or an unpinned folder: clear the mark
};
struct PinCandidate {
  PinAction kind;
  std::filesystem::path path;
  bool operator==(const PinCandidate&) const = default;
};

// A folder whose last listing gave nothing to do. A mark set or cleared, a file fetched or freed,
// an item added or removed all change the layer's stamp of the folder that holds it; while the
// stamp and the marks of the folders above stay the same, so do the folder's candidates, and a
// walk only goes on into its subfolders.
struct QuietPinFolder {
  platform::FolderStamp stamp;
  std::uint32_t inherited = 0;
  std::vector<std::pair<std::string, std::uint32_t>> subfolders;  // name, own mark bits
};
// What a walk keeps between passes, by the folder's path.
using PinWalkMemory = std::unordered_map<std::string, QuietPinFolder>;

// Appends the candidates of `folder` and everything below it, folders after their contents.
// `inherited` holds the FILE_ATTRIBUTE_PINNED/UNPINNED bits of the folders above. Links and
// junctions are never followed; a folder that cannot be listed gives nothing. With `memory`,
// the quiet folders it holds are not listed again and it learns the ones found quiet now.
// True when every folder of the walk is now in `memory` as quiet: nothing to do anywhere, and
// no folder whose changes its stamp would miss.
bool collect_pin_candidates(platform::CloudFiles& cloud_files, const std::filesystem::path& folder,
                            std::uint32_t inherited, std::vector<PinCandidate>& out,
                            PinWalkMemory* memory = nullptr);

// Frees the file's data when, at this moment, it is an in-sync placeholder whose service copy
// holds the same bytes, not pinned, not open and with no other hard link; the failure says which
// of these stood in the way (ERROR_CLOUD_FILE_INCOMPATIBLE_HARDLINKS for a link).
Status dehydrate_placeholder(platform::CloudFiles& cloud_files, const std::filesystem::path& path);

struct FreeSpaceTools {
  platform::CloudFiles* cloud_files = nullptr;
  platform::FileActions* file_actions = nullptr;
  const Clock* clock = &system_clock();
  Sleeper* sleeper = &system_sleeper();
};

inline constexpr std::chrono::seconds kFreeSpacePause{2};
inline constexpr std::chrono::seconds kAgePassInterval{1800};
inline constexpr std::chrono::seconds kFreeRetry{30};
inline constexpr std::chrono::seconds kKeepLocalRetry{120};

class FreeSpaceWorker {
 public:
  FreeSpaceWorker(FreeSpaceTools tools, std::filesystem::path folder, std::shared_ptr<StopSignal> stop);

  // One pass: the pin marks, then the age pass when one is due. Returns early (between two
  // items) once the stop is raised. Every half hour the marks' walk lists every folder, its
  // stamp or not, as the local scan does now and then.
  void pass();
  // Passes two seconds apart until the stop is raised.
  void run();

 private:
  void handle(const PinCandidate& candidate);
  bool retry_pending(const std::filesystem::path& path) const;
  void age_pass();
  // Frees the file's data as dehydrate_placeholder does; tells once why a hard link kept it.
  bool freed(const std::filesystem::path& path);

  FreeSpaceTools tools_;
  std::filesystem::path folder_;
  std::shared_ptr<StopSignal> stop_;
  std::map<std::filesystem::path, SteadyTime> retry_;
  // Files left holding their data because of their hard links, told once each.
  std::set<std::filesystem::path> linked_told_;
  std::optional<SteadyTime> last_age_pass_;
  PinWalkMemory quiet_folders_;
  std::optional<SteadyTime> last_full_walk_;
  // The layer's stamp of the whole folder, taken before a walk that found every folder quiet:
  // while it stays the same, nothing anywhere changed and the next walk would find the same.
  std::optional<platform::FolderStamp> quiet_tree_;
};

// The thread body the engine starts once per run.
void pin_worker_entry(FreeSpaceTools tools, std::filesystem::path folder, std::shared_ptr<StopSignal> stop);

}  // namespace vt::sync
