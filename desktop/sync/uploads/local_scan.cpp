#include "desktop/sync/uploads/local_scan.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "desktop/core/i18n/i18n.h"
#include "desktop/core/settings/utf8.h"
#include "desktop/sync/paths/paths.h"
#include "desktop/sync/tables/change_records.h"
#include "desktop/upload/exclusions/exclusions.h"
#include "platform/cloud_files/cloud_files.h"

namespace vt::sync {
namespace {

namespace cf = platform;

constexpr std::uint32_t kNameSurrogateBit = 0x20000000u;

bool has(std::uint32_t attributes, std::uint32_t flag) { return (attributes & flag) != 0; }

bool is_link(const cf::FindData& entry) {
  return has(entry.file_attributes, cf::FILE_ATTRIBUTE_REPARSE_POINT) && (entry.reparse_tag & kNameSurrogateBit) != 0;
}

// Office lock files, download and editor leftovers, the folder-view files of another system.
bool is_skipped_name(const std::string& name) {
  const std::string lower = core::lower_case_full(name);
  if (lower == "desktop.ini" || lower == "thumbs.db") return true;
  for (std::string_view start : {"~$", ".~", "~wr"})
    if (lower.starts_with(start)) return true;
  for (std::string_view end : {".tmp", ".crdownload", ".part", ".partial"})
    if (lower.ends_with(end)) return true;
  return false;
}

std::string relative_text(const std::filesystem::path& folder, const std::filesystem::path& path) {
  return join_path_string(folder, path);
}

// A placeholder that needs no upload, told from the listing alone: its data is not on the disk,
// or it is in sync with the service. Anything else shown as a reparse point that is no
// placeholder of ours (a link) is never uploaded either.
bool is_settled(const cf::PlaceholderListing& item) {
  const std::uint32_t attributes = item.data.file_attributes;
  if (!has(attributes, cf::FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  if (item.data.reparse_tag != cf::IO_REPARSE_TAG_CLOUD) return true;
  return has(attributes, cf::FILE_ATTRIBUTE_OFFLINE) || has(attributes, cf::FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS) ||
         item.in_sync;
}

// The file's target, none when the file is not to be looked at further.
struct Placed {
  bool skip = false;
  std::optional<Target> existing;
};

// The paths the engine knows, loaded on first use.
class LazyKnownPaths {
 public:
  explicit LazyKnownPaths(const std::function<KnownPaths()>& load) : load_(load) {}
  const KnownPaths& get() {
    if (!paths_) paths_ = load_ ? load_() : KnownPaths{};
    return *paths_;
  }

 private:
  const std::function<KnownPaths()>& load_;
  std::optional<KnownPaths> paths_;
};

// `item` is not settled (see is_settled). A placeholder changed here names its service file by
// its identity; a plain file by the paths the engine knows.
Placed placement(cf::CloudFiles& cloud_files, const std::filesystem::path& path, const cf::PlaceholderListing& item,
                 LazyKnownPaths& known) {
  if (!has(item.data.file_attributes, cf::FILE_ATTRIBUTE_REPARSE_POINT)) {
    const KnownPaths& paths = known.get();
    auto found = paths.find(path);
    if (found == paths.end()) return {};
    return {false, found->second};
  }
  auto state = read_placeholder_identity(cloud_files, path);
  if (!state || state->in_sync || state->identity.empty()) return {true, std::nullopt};
  auto target = parse_target(state->identity);
  if (!target) return {true, std::nullopt};
  return {false, *target};
}

// The scan's own rule for the folder below a domain: 1 to 48 of a-z, 0-9, "_" and "-",
// starting with a letter or digit, and none of the names the service keeps for itself.
bool is_valid_folder(std::string_view name) {
  constexpr std::string_view kReserved[] = {"tmp", "temp", "trash", "public", "private", "versions"};
  if (name.empty() || name.size() > 48) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
  if (name.front() == '_' || name.front() == '-') return false;
  return std::find(std::begin(kReserved), std::end(kReserved), name) == std::end(kReserved);
}

}  // namespace

std::optional<std::string> folder_rule_problem(const std::vector<std::string>& components, std::uint64_t size) {
  if (size > kMaxUploadSize) return core::tr("Файл больше 500 МБ");
  if (components.size() < 2)
    return core::tr("Файл лежит в корне. Положите его в папку внутри домена, например «example.com\\img»");
  if (components.size() < 3)
    return core::tr("Файл лежит прямо в «{domain}». Положите его в папку внутри домена", {{"domain", components[0]}});
  if (!is_valid_folder(components[1]))
    return core::tr("Папка «{folder}» не подходит для CDN: только латиница в нижнем регистре, цифры, «-» и «_»",
                    {{"folder", components[1]}});
  if (components.size() > kMaxPathComponents)
    return core::tr("Слишком глубокая вложенность: не больше {count} подпапок", {{"count", "8"}});
  return std::nullopt;
}

ScanResult scan_local_for_uploads(ScanMemory& memory, cf::CloudFiles& cloud_files,
                                  const std::filesystem::path& sync_folder, const KnownPaths& known,
                                  const Clock& clock) {
  return scan_local_for_uploads(memory, cloud_files, sync_folder, [&known] { return known; }, clock);
}

ScanResult scan_local_for_uploads(ScanMemory& memory, cf::CloudFiles& cloud_files,
                                  const std::filesystem::path& sync_folder,
                                  const std::function<KnownPaths()>& load_known, const Clock& clock) {
  ScanResult result;
  std::set<std::filesystem::path> seen;
  const SteadyTime now = clock.steady_now();

  // Taken before the walk: whatever changes during it changes the next tree stamp too.
  const std::optional<cf::FolderStamp> tree = cloud_files.tree_stamp(sync_folder);
  std::vector<std::string> hidden = upload::hidden_domains();
  std::vector<std::string> patterns = upload::exclude_patterns();
  if (const auto& quiet = memory.quiet_tree; quiet && tree && quiet->stamp == *tree && now < quiet->until &&
                                             quiet->hidden_domains == hidden && quiet->exclude_patterns == patterns)
    return result;
  memory.quiet_tree.reset();

  LazyKnownPaths known(load_known);

  auto remember_problem = [&](const std::filesystem::path& path, const std::string& message, std::uint64_t size,
                              std::int64_t modified) {
    memory.known_problems[path] = KnownProblem{message, size, modified, std::nullopt};
    result.problems.emplace_back(path, message);
  };

  std::set<std::filesystem::path> walked;
  // Visited after the folder that holds them, the last one found first.
  std::vector<std::filesystem::path> stack{sync_folder};
  auto descend = [&](const std::vector<std::filesystem::path>& subfolders) {
    for (const auto& subfolder : subfolders)
      if (!upload::is_excluded_path(relative_text(sync_folder, subfolder))) stack.push_back(subfolder);
  };
  while (!stack.empty()) {
    const std::filesystem::path folder = std::move(stack.back());
    stack.pop_back();
    walked.insert(folder);
    // Taken before the listing: whatever changes after it changes the next stamp too.
    const std::optional<cf::FolderStamp> stamp = cloud_files.folder_stamp(folder);
    auto quiet = memory.quiet_folders.find(folder);
    if (quiet != memory.quiet_folders.end() && stamp && quiet->second.stamp == *stamp &&
        now < quiet->second.listed_until) {
      descend(quiet->second.subfolders);
      continue;
    }
    auto listing = cloud_files.list_placeholders(folder);
    if (!listing) {
      if (quiet != memory.quiet_folders.end()) memory.quiet_folders.erase(quiet);
      continue;
    }
    bool all_left_out = true;
    std::vector<std::filesystem::path> subfolders;
    for (const cf::PlaceholderListing& item : *listing) {
      const cf::FindData& entry = item.data;
      if (entry.name.empty() || entry.name == "." || entry.name == "..") continue;
      const std::uint32_t attributes = entry.file_attributes;
      if (has(attributes, cf::FILE_ATTRIBUTE_DIRECTORY) && !is_link(entry)) {
        if (has(attributes, cf::FILE_ATTRIBUTE_HIDDEN) || has(attributes, cf::FILE_ATTRIBUTE_SYSTEM)) continue;
        subfolders.push_back(folder / entry.name);
        continue;
      }

      // Every test below only leaves the file out, so the cheapest come first: the settled
      // placeholders, which are nearly all of an idle folder, cost no path and no name rule.
      if (has(attributes, cf::FILE_ATTRIBUTE_HIDDEN) || has(attributes, cf::FILE_ATTRIBUTE_SYSTEM) ||
          has(attributes, cf::FILE_ATTRIBUTE_TEMPORARY))
        continue;
      if (is_settled(item)) continue;
      if (is_skipped_name(entry.name)) continue;
      // From here on the outcome hangs on more than the file itself (the exclusions, the
      // paths the engine knows, the memory of earlier passes): the folder is listed each time.
      all_left_out = false;
      const std::filesystem::path path = folder / entry.name;
      if (upload::is_excluded_path(relative_text(sync_folder, path))) continue;
      const Placed placed = placement(cloud_files, path, item, known);
      if (placed.skip) continue;

      seen.insert(path);
      const auto size = static_cast<std::uint64_t>(entry.file_size < 0 ? 0 : entry.file_size);
      const std::int64_t modified = entry.last_write_time;

      if (auto problem = memory.known_problems.find(path); problem != memory.known_problems.end()) {
        const KnownProblem& known_problem = problem->second;
        const bool current = known_problem.size == size && known_problem.modified == modified &&
                             (!known_problem.expiry || *known_problem.expiry > now);
        if (current) {
          result.problems.emplace_back(path, known_problem.message);
          continue;
        }
        memory.known_problems.erase(problem);
      }

      auto last = memory.last_seen.find(path);
      const bool unchanged = last != memory.last_seen.end() && last->second.size == size && last->second.modified &&
                             *last->second.modified == modified;
      memory.last_seen[path] = SeenFile{size, modified};
      if (!unchanged) continue;

      if (placed.existing) {
        if (size > kMaxUploadSize) {
          remember_problem(path, core::tr("Файл больше 500 МБ"), size, modified);
          continue;
        }
        result.jobs.push_back(UploadJob{path, *placed.existing, size});
        continue;
      }
      const std::vector<std::string> components = relative_cdn_path(sync_folder, path);
      if (auto problem = folder_rule_problem(components, size)) {
        remember_problem(path, *problem, size, modified);
        continue;
      }
      NewTarget target{components[0], components[1], {}, components.back()};
      for (std::size_t i = 2; i + 1 < components.size(); ++i)
        target.subpath += (target.subpath.empty() ? "" : "/") + components[i];
      result.jobs.push_back(UploadJob{path, std::move(target), size});
    }
    descend(subfolders);
    if (stamp && all_left_out) {
      memory.quiet_folders.insert_or_assign(folder, QuietFolder{*stamp, std::move(subfolders), now + kQuietFolderRelist});
    } else if (quiet != memory.quiet_folders.end()) {
      memory.quiet_folders.erase(quiet);
    }
  }

  std::erase_if(memory.last_seen, [&](const auto& entry) { return !seen.contains(entry.first); });
  std::erase_if(memory.known_problems, [&](const auto& entry) { return !seen.contains(entry.first); });
  std::erase_if(memory.quiet_folders, [&](const auto& entry) { return !walked.contains(entry.first); });
  // Every folder walked is kept quiet, each with its stamp: the tree holds nothing to upload,
  // to wait for or to report, and no folder whose changes the tree stamp would miss.
  if (tree && memory.quiet_folders.size() == walked.size()) {
    SteadyTime until = SteadyTime::max();
    for (const auto& [folder, quiet] : memory.quiet_folders) until = std::min(until, quiet.listed_until);
    memory.quiet_tree = QuietTree{*tree, std::move(hidden), std::move(patterns), until};
  }
  return result;
}


bool is_local_edit_pending(const std::filesystem::path& path) {
  for (const auto& [edited, change] : local_edits_copy())
    if (paths_equal_ci(edited, path)) return true;
  return false;
}

}  // namespace vt::sync
