// The small text rules of the setting commands: Unicode-aware trimming, lower-casing and the
// cleaning of a screenshot subfolder, and the ASCII-only comparison of domain names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vt::commands {

// Without the characters of the Unicode White_Space property at both ends.
std::string trim_unicode_space(std::string_view text);

// The words of a text split at every character of the White_Space property; runs of it and
// white space at either end give no empty words.
std::vector<std::string> split_unicode_words(std::string_view text);

// The full Unicode lower-case form (root locale), so "İ" and "ẞ" lower as the standard says.
std::string unicode_lower(std::string_view text);

// Equal lengths in bytes and equal bytes once ASCII A-Z are folded; other bytes exactly.
bool eq_ignore_ascii_case(std::string_view a, std::string_view b);

// The screenshot subfolder as stored: trimmed, "/" removed at both ends, then only letters and
// digits (Alphabetic, Nd, Nl, No), "-", "_" and "/" kept, at most 80 of them.
std::string clean_subfolder(std::string_view text);

}  // namespace vt::commands
