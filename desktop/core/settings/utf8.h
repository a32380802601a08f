// Text that must be valid UTF-8 (the settings file, what the views show) may come from places
// that do not promise it, such as paths read from the file system.
#pragma once

#include <string>
#include <string_view>

namespace vt::core {

// `text` with each ill-formed UTF-8 sequence replaced by U+FFFD; valid text comes back as it is.
std::string valid_utf8(std::string_view text);

// True when `text` holds nothing but Unicode white space (no-break and ideographic spaces,
// line and paragraph separators included); an empty text counts. A byte that is not UTF-8
// is not white space.
bool only_white_space(std::string_view text);

// valid_utf8(text) lower-cased with the full Unicode mapping, in no particular language: one
// character may become several, and a capital sigma that ends a word becomes the final sigma.
// Paths and names compared "without regard to case" go through it on both sides.
std::string lower_case_full(std::string_view text);

}  // namespace vt::core
