// Where a service file lies in the sync folder: each name of the service's record made one that
// a Linux file system holds, and the levels joined below the folder. Only the standard library
// is needed here, so that the change feed's fuzz target can build it alone.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/sync/tables/change_records.h"

namespace vt::sync {

// The longest name a Linux file system holds, in bytes.
inline constexpr std::size_t kLongestLocalName = 255;
// Longer tails after the last dot are no extension (split_extension).
inline constexpr std::size_t kLongestExtension = 16;

// The local name of a service name. Only what a Linux file system cannot hold changes: "/" and
// NUL become "_", "", "." and ".." become "_", and a name over 255 bytes is shortened before
// its extension. Everything else, Windows' refused characters, blanks and trailing dots
// included, stays, so that a file made here keeps its name when the service names it back.
std::string local_safe_name(std::string_view name);
// "report.pdf" as {"report", ".pdf"}; a name without an extension (or with a leading dot only,
// or a very long tail) as {name, ""}.
std::pair<std::string_view, std::string_view> split_extension(std::string_view name);
// `stem` followed by `tail`, the stem cut on a character boundary so that both fit 255 bytes.
std::string fit_name_length(std::string_view stem, std::string_view tail);

// The safe levels of a change's local path below the sync folder, domain first.
std::vector<std::string> local_levels(const Change& change);
// Where a service file lies in the sync folder: the domain, the folder (one level), the folder
// levels of the stored name and the name, each made safe. Nothing when the result would not lie
// strictly under `folder` (a record the service should never send).
std::optional<std::filesystem::path> change_local_path(const std::filesystem::path& folder, const Change& change);
// `folder` joined with `levels`; nothing unless every level is one plain name (not empty, "."
// or "..", without "/" or NUL) and the result lies strictly under `folder`. The name mapping
// already makes every level of the service's records safe: this is the guard behind it.
std::optional<std::filesystem::path> path_below(const std::filesystem::path& folder,
                                                const std::vector<std::string>& levels);

}  // namespace vt::sync
