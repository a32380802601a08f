/*
 * Splits paths into names and builds on that list the exact equality, the set key, the "under"
 * test and the relative texts shown to the user. The case-insensitive comparison alone works on
 * whole texts. Nothing here touches the disk: links and ".." are not resolved. The sync root is
 * shared state behind a reader-writer lock and is handed out as a copy.
 */
#include "desktop/sync/paths/paths.h"

#include <mutex>
#include <shared_mutex>

#include "desktop/core/settings/utf8.h"

namespace vt::sync {
namespace {

std::shared_mutex SYNC_ROOT_LOCK;
std::optional<std::filesystem::path> SYNC_ROOT;

// The names of a path; an absolute path starts with the root "/" as its first part.
std::vector<std::string> components(const std::filesystem::path& path) {
  const std::string& text = path.native();
  std::vector<std::string> parts;
  if (!text.empty() && text.front() == '/') parts.emplace_back("/");
  size_t start = 0;
  // With "/Sync//a/." the parts are "/", "Sync" and "a"; the empty ones and "." are dropped. The
  // last part ends at the text's size, which puts start past it and ends the loop.
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = end + 1;
  }
  return parts;
}

}  // namespace

std::string path_string(const std::filesystem::path& path) { return core::valid_utf8(path.native()); }

bool paths_equal_ci(const std::filesystem::path& a, const std::filesystem::path& b) {
  return core::lower_case_full(a.native()) == core::lower_case_full(b.native());
}

bool paths_equal(const std::filesystem::path& a, const std::filesystem::path& b) {
  return components(a) == components(b);
}

std::string path_equality_key(const std::filesystem::path& path) {
  // Each component closed by a NUL, which no name holds, so distinct lists give distinct keys.
  std::string key;
  for (const auto& part : components(path)) {
    key += part;
    // Appended as a character, since the string literal "\0" would add nothing. The closing NUL
    // keeps "ab" apart from "a" followed by "b".
    key += '\0';
  }
  return key;
}

bool path_is_under(const std::filesystem::path& path, const std::filesystem::path& top) {
  const auto inner = components(path);
  const auto outer = components(top);
  // The three-iterator std::equal reads as many parts of inner as outer has, so a shorter inner
  // must be turned away first.
  if (outer.size() > inner.size()) return false;
  return std::equal(outer.begin(), outer.end(), inner.begin());
}

std::vector<std::string> relative_cdn_path(const std::filesystem::path& sync_folder, const std::filesystem::path& path) {
  const auto inner = components(path);
  const auto outer = components(sync_folder);
  if (outer.size() >= inner.size() || !std::equal(outer.begin(), outer.end(), inner.begin())) return {};
  std::vector<std::string> below;
  // Names are compared as raw bytes above and made valid UTF-8 only for the result.
  for (size_t i = outer.size(); i < inner.size(); ++i) below.push_back(core::valid_utf8(inner[i]));
  return below;
}

std::string joined_names(const std::vector<std::string>& parts, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < parts.size(); ++i) {
    if (!out.empty()) out += '/';
    out += parts[i];
  }
  return out;
}

std::string join_path_string(const std::filesystem::path& base, const std::filesystem::path& path) {
  // The base itself counts as under and gives an empty text.
  if (!path_is_under(path, base)) return path_string(path);
  return joined_names(relative_cdn_path(base, path));
}

std::string shown_path(const std::optional<std::filesystem::path>& sync_folder, const std::filesystem::path& path) {
  return sync_folder ? join_path_string(*sync_folder, path) : path_string(path);
}

void set_sync_root(std::optional<std::filesystem::path> folder) {
  std::unique_lock lock(SYNC_ROOT_LOCK);
  SYNC_ROOT = std::move(folder);
}

std::optional<std::filesystem::path> sync_root() {
  std::shared_lock lock(SYNC_ROOT_LOCK);
  return SYNC_ROOT;
}

std::string display_path(const std::filesystem::path& path) {
  // Works on a copy, so the lock is not held while the text is built.
  auto root = sync_root();
  if (!root) return path_string(path);
  return join_path_string(*root, path);
}

}  // namespace vt::sync
