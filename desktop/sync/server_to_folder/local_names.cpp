/*
 * Maps the names in a service record to path levels that Linux can store, then joins them below
 * the sync folder. local_levels() cleans the names one by one, and path_below() checks the levels
 * again before and after joining, so a bad record gives no path instead of one outside the folder.
 */
#include "desktop/sync/server_to_folder/local_names.h"

#include "desktop/sync/paths/paths.h"

namespace vt::sync {
namespace {

bool is_plain_level(const std::string& level) {
  return !level.empty() && level != "." && level != ".." && level.find('/') == std::string::npos &&
         level.find('\0') == std::string::npos;
}

}  // namespace

std::string fit_name_length(std::string_view stem, std::string_view tail) {
  if (stem.size() + tail.size() <= kLongestLocalName) return std::string(stem) + std::string(tail);
  // The tail cannot be kept whole, so both are cut as one stem. The second call has an empty tail
  // and cannot come back here.
  if (tail.size() >= kLongestLocalName) return fit_name_length(std::string(stem) + std::string(tail), {});
  // A 300-byte stem with ".pdf" keeps 251 bytes. The stem is longer than keep at this point, so
  // stem[keep] is a valid index.
  std::size_t keep = kLongestLocalName - tail.size();
  // Never half a character: back off over UTF-8 continuation bytes.
  while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
  return std::string(stem.substr(0, keep)) + std::string(tail);
}

std::pair<std::string_view, std::string_view> split_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // A long run after the last dot is part of the name, not an extension worth keeping whole.
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot > kLongestExtension) return {name, {}};
  return {name.substr(0, dot), name.substr(dot)};
}

std::string local_safe_name(std::string_view name) {
  std::string replaced(name);
  for (char& c : replaced)
    if (c == '/' || c == '\0') c = '_';
  if (replaced.empty() || replaced == "." || replaced == "..") return "_";
  // Both views point into `replaced`, which must stay alive and unchanged until the name is built.
  const auto [stem, extension] = split_extension(replaced);
  return fit_name_length(stem, extension);
}

std::vector<std::string> local_levels(const Change& change) {
  std::vector<std::string> levels{local_safe_name(change.domain)};
  if (change.folder && !change.folder->empty()) levels.push_back(local_safe_name(*change.folder));
  std::string_view stored = change.stored_name;
  // Empty pieces are skipped: "a//b/c.txt" adds "a" and "b". What follows the last slash is left
  // out, as the record's name takes its place.
  for (std::size_t slash; (slash = stored.find('/')) != std::string_view::npos; stored.remove_prefix(slash + 1))
    if (slash > 0) levels.push_back(local_safe_name(stored.substr(0, slash)));
  levels.push_back(local_safe_name(change.name));
  return levels;
}

std::optional<std::filesystem::path> path_below(const std::filesystem::path& folder,
                                                const std::vector<std::string>& levels) {
  std::filesystem::path path = folder;
  for (const auto& level : levels) {
    if (!is_plain_level(level)) return std::nullopt;
    path /= level;
  }
  if (!path_is_under(path, folder) || paths_equal(path, folder)) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> change_local_path(const std::filesystem::path& folder, const Change& change) {
  return path_below(folder, local_levels(change));
}

}  // namespace vt::sync
