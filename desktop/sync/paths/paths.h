// Local paths as the engine's tables compare and show them. Three comparisons exist, each
// named for where it is used: exact component-wise equality (the own-change and self-change
// sets), the component-wise "under" test (a folder covers what lies in it), and the
// case-insensitive comparison of whole path texts that every path-keyed lookup of the file
// index and the identity cache uses. The separator is the system's "/": a backslash is an
// ordinary character of a file name here.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vt::sync {

// The path as text, each sequence that is not valid UTF-8 replaced by U+FFFD.
std::string path_string(const std::filesystem::path& path);

// Both paths as text, lower-cased with the full Unicode mapping, compared byte for byte;
// nothing else is normalised ("a/" and "a" differ).
bool paths_equal_ci(const std::filesystem::path& a, const std::filesystem::path& b);

// Component-wise: repeated separators, "." parts and a trailing separator make no difference;
// each name must match exactly, letter case included.
bool paths_equal(const std::filesystem::path& a, const std::filesystem::path& b);
// A text that two paths share exactly when paths_equal holds for them: the key of a set of paths
// that must stay cheap at thousands of entries (a bulk deletion).
std::string path_equality_key(const std::filesystem::path& path);
// `path` is `top` or lies below it, compared component by component as above.
bool path_is_under(const std::filesystem::path& path, const std::filesystem::path& top);

// The components of `path` below `sync_folder` (domain first), as text; empty when the path
// does not lie below the folder, and for the folder itself.
std::vector<std::string> relative_cdn_path(const std::filesystem::path& sync_folder,
                                           const std::filesystem::path& path);
// The names of `parts` from `from` on, joined with '/': a service path below a domain's folder.
std::string joined_names(const std::vector<std::string>& parts, std::size_t from = 0);
// `path` relative to `base` as text; the whole path when it does not lie under `base`.
std::string join_path_string(const std::filesystem::path& base, const std::filesystem::path& path);
// How a path is named to the user: relative to the sync folder when there is one.
std::string shown_path(const std::optional<std::filesystem::path>& sync_folder, const std::filesystem::path& path);

// SYNC_ROOT: the working folder of the engine that ran last; the engine never clears it (tests
// do, to stand for a process in which no engine has run yet).
void set_sync_root(std::optional<std::filesystem::path> folder);
std::optional<std::filesystem::path> sync_root();
// How messages and activity names show a path: relative to SYNC_ROOT, or whole when it lies
// elsewhere or no sync folder is set.
std::string display_path(const std::filesystem::path& path);

}  // namespace vt::sync
