// Hidden domains and exclusion patterns: the parts of the sync folder that the sync leaves
// alone. The settings are compiled once into HIDDEN_DOMAINS and EXCLUDE_PATTERNS (each replaced
// whole, so a reader sees the old list or the new one), and the scan and the change feed ask
// them about every domain and path.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vt::upload {

// HIDDEN_DOMAINS := the names trimmed of Unicode white space and lower-cased (full mapping),
// empty ones left out, in the setting's order.
void apply_hidden_domains(const std::vector<std::string>& names);
// The name lower-cased (not trimmed) equals an entry of HIDDEN_DOMAINS.
bool is_domain_hidden(std::string_view name);
std::vector<std::string> hidden_domains();

// EXCLUDE_PATTERNS := each pattern trimmed, '\' turned into '/', '/' cut off both ends; empty
// ones, comments ("#...") and exact repeats left out; then lower-cased.
void apply_exclude_patterns(const std::vector<std::string>& patterns);
// The compiled patterns as UTF-8, for tests and diagnostics.
std::vector<std::string> exclude_patterns();

// Whether a path relative to the sync folder is left out: its first part is a hidden domain,
// or a pattern with '/' matches a leading run of its parts, or a pattern without '/' matches
// one of its parts. The path splits at '/' only: on this system '\' is an ordinary character
// of a file name, while in the patterns the user types it still means a separator.
bool is_excluded_path(std::string_view relative_path);

// '?' one character, '*' any run (both never '/'), the rest literally; the whole text must
// match. Both are code-point sequences, already lower-cased.
bool wildcard_match(std::u32string_view pattern, std::u32string_view text);

}  // namespace vt::upload
