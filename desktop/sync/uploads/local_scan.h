// Which files of the sync folder must go to the service: a walk of the whole folder that leaves
// out what is never uploaded (hidden, system and temporary files, office and download leftovers,
// excluded paths, placeholders in step with the service), waits until a file has stopped
// changing, and checks where a new file lies against the service's folder rules. It uploads
// nothing and changes nothing on disk; all it reads goes through the cloud-files layer.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/clock.h"
#include "desktop/sync/tables/identity.h"
#include "platform/cloud_files/cloud_files.h"

namespace vt::sync {

// The largest file accepted: 500 MiB.
inline constexpr std::uint64_t kMaxUploadSize = 524'288'000;
// Domain, folder, at most 8 subfolders, the file name.
inline constexpr std::size_t kMaxPathComponents = 11;

// A file the service does not know yet, placed by where it lies in the sync folder.
struct NewTarget {
  std::string domain;
  std::string folder;
  std::string subpath;  // the subfolders below the folder, "/"-joined; empty when none
  std::string name;     // the file name as written on disk
  bool operator==(const NewTarget&) const = default;
};

// New, or Existing: the service file it replaces.
using UploadTarget = std::variant<NewTarget, Target>;

struct UploadJob {
  std::filesystem::path path;
  UploadTarget target;
  std::uint64_t size = 0;  // as the directory listing reported it
  bool is_new() const { return std::holds_alternative<NewTarget>(target); }
};

struct ScanResult {
  std::vector<UploadJob> jobs;
  std::vector<std::pair<std::filesystem::path, std::string>> problems;  // translated messages
};

// What the walk saw of a file: its size and last-write time (file-time units).
struct SeenFile {
  std::uint64_t size = 0;
  std::optional<std::int64_t> modified;
};
struct KnownProblem {
  std::string message;
  std::uint64_t size = 0;
  std::optional<std::int64_t> modified;
  std::optional<SteadyTime> expiry;  // none: until the file changes
};

// A folder whose last listing held nothing to upload or to wait for: every file in it was left
// out by what it is (a settled placeholder, a hidden, system or temporary file, a skipped name).
// While the layer's stamp of the folder stays the same, so does its listing, and the walk only
// goes on into its subfolders.
struct QuietFolder {
  platform::FolderStamp stamp;
  std::vector<std::filesystem::path> subfolders;  // before the exclusions, which may change meanwhile
  SteadyTime listed_until;                        // listed again from then on, stamp or not
};

// How long a quiet folder goes without a listing: the layer's stamp misses a change made through
// a shared mapping or a hard link outside the folder, which the listing's look at each file
// finds, and a layer action on such a file looks at it first anyway.
inline constexpr std::chrono::minutes kQuietFolderRelist{5};

// A walk that found every folder quiet: while the layer's stamp of the whole sync folder and the
// exclusions stay as they were, the next walk would find the same, and none is made until the
// first of the quiet folders is due to be listed again.
struct QuietTree {
  platform::FolderStamp stamp;  // taken before that walk
  std::vector<std::string> hidden_domains, exclude_patterns;
  SteadyTime until;
};

// The scan's memory between passes, owned by the engine thread for its life.
struct ScanMemory {
  std::map<std::filesystem::path, SeenFile> last_seen;
  std::map<std::filesystem::path, KnownProblem> known_problems;
  std::map<std::filesystem::path, QuietFolder> quiet_folders;
  std::optional<QuietTree> quiet_tree;
};

// Local path -> the service file that an ordinary file at that path stands for.
using KnownPaths = std::map<std::filesystem::path, Target>;

// Never fails: whatever cannot be listed or read is left out. `load_known` is called at most
// once, when the walk meets the first file that is no placeholder: a settled folder holds none,
// and the known paths are as many as the files on the service.
ScanResult scan_local_for_uploads(ScanMemory& memory, platform::CloudFiles& cloud_files,
                                  const std::filesystem::path& sync_folder,
                                  const std::function<KnownPaths()>& load_known, const Clock& clock = system_clock());
ScanResult scan_local_for_uploads(ScanMemory& memory, platform::CloudFiles& cloud_files,
                                  const std::filesystem::path& sync_folder, const KnownPaths& known,
                                  const Clock& clock = system_clock());

// The folder rules for a file the service does not know, by the components of its path below
// the sync folder: the translated problem, or none when it may go.
std::optional<std::string> folder_rule_problem(const std::vector<std::string>& components, std::uint64_t size);

// True when LOCAL_EDITS holds the path, letter case aside.
bool is_local_edit_pending(const std::filesystem::path& path);

}  // namespace vt::sync
