/*
 * Decides whether a path is left out of the sync, using two process-wide lists that are compiled
 * when settings are applied. Setters build a new list without the lock and swap it in; queries
 * hold a shared lock while they read. Text is handled as code points, so a wildcard counts
 * characters and not bytes. is_excluded_path() tries the hidden domains first, then runs
 * wildcard_match() over parts or leading runs of the path.
 */
#include "desktop/upload/exclusions/exclusions.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "desktop/core/settings/utf8.h"

namespace vt::upload {
namespace {

std::shared_mutex HIDDEN_DOMAINS_LOCK;
std::vector<std::string> HIDDEN_DOMAINS;

std::shared_mutex EXCLUDE_PATTERNS_LOCK;
std::vector<std::u32string> EXCLUDE_PATTERNS;

// U8_NEXT advances the index itself and gives a negative value for an ill-formed sequence, which
// is stored as U+FFFD so that one bad byte cannot stop the conversion.
std::u32string code_points(std::string_view text) {
  const std::string valid = core::valid_utf8(text);
  std::u32string out;
  out.reserve(valid.size());
  int32_t at = 0;
  const auto length = static_cast<int32_t>(valid.size());
  while (at < length) {
    UChar32 c = 0;
    U8_NEXT(valid.data(), at, length, c);
    out.push_back(static_cast<char32_t>(c < 0 ? 0xFFFD : c));
  }
  return out;
}

// U8_APPEND reports an error for surrogates and values above 0x10FFFF; such code points are
// dropped.
std::string utf8_of(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) {
    char buffer[4];
    int32_t length = 0;
    UBool error = false;
    U8_APPEND(buffer, length, 4, static_cast<UChar32>(c), error);
    if (!error) out.append(buffer, static_cast<size_t>(length));
  }
  return out;
}

std::u32string trim_white_space(std::u32string text) {
  auto white = [](char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; };
  auto first = std::find_if_not(text.begin(), text.end(), white);
  auto last = std::find_if_not(text.rbegin(), text.rend(), white).base();
  // For text that is all white space, first is the end and last is the beginning, so this test
  // prevents building a string from a reversed range.
  if (first >= last) return {};
  return std::u32string(first, last);
}

// Full lower-casing can change the length: U+0130 becomes "i" plus U+0307. Indexes into the
// original text must not be used on the result.
std::u32string lower(std::u32string_view text) { return code_points(core::lower_case_full(utf8_of(text))); }

// The non-empty parts of a path split at '/'.
std::vector<std::u32string_view> segments_of(std::u32string_view path) {
  std::vector<std::u32string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(U'/', start);
    if (end == std::u32string_view::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

void apply_hidden_domains(const std::vector<std::string>& names) {
  // Declared before the lock, so after the swap the old list is destroyed once the lock has been
  // released.
  std::vector<std::string> compiled;
  for (const auto& name : names) {
    std::u32string trimmed = trim_white_space(code_points(name));
    if (trimmed.empty()) continue;
    compiled.push_back(core::lower_case_full(utf8_of(trimmed)));
  }
  std::unique_lock lock(HIDDEN_DOMAINS_LOCK);
  HIDDEN_DOMAINS.swap(compiled);
}

bool is_domain_hidden(std::string_view name) {
  const std::string lowered = core::lower_case_full(name);
  std::shared_lock lock(HIDDEN_DOMAINS_LOCK);
  return std::find(HIDDEN_DOMAINS.begin(), HIDDEN_DOMAINS.end(), lowered) != HIDDEN_DOMAINS.end();
}

std::vector<std::string> hidden_domains() {
  std::shared_lock lock(HIDDEN_DOMAINS_LOCK);
  return HIDDEN_DOMAINS;
}

void apply_exclude_patterns(const std::vector<std::string>& patterns) {
  std::vector<std::u32string> kept;
  for (const auto& pattern : patterns) {
    std::u32string text = trim_white_space(code_points(pattern));
    // The order of steps matters. Slashes are unified before the ends are cut, so "\build\"
    // becomes "build", and '#' is tested last, so "/# note" is a comment too. Inner double slashes
    // stay.
    std::replace(text.begin(), text.end(), U'\\', U'/');
    const auto first = text.find_first_not_of(U'/');
    if (first == std::u32string::npos) continue;
    text = text.substr(first, text.find_last_not_of(U'/') - first + 1);
    if (text.front() == U'#') continue;
    // Repeats are judged before lower-casing: "Build" and "build" both stay (and act as one).
    if (std::find(kept.begin(), kept.end(), text) != kept.end()) continue;
    kept.push_back(std::move(text));
  }
  std::vector<std::u32string> compiled;
  compiled.reserve(kept.size());
  for (const auto& text : kept) compiled.push_back(lower(text));
  std::unique_lock lock(EXCLUDE_PATTERNS_LOCK);
  EXCLUDE_PATTERNS.swap(compiled);
}

std::vector<std::string> exclude_patterns() {
  std::shared_lock lock(EXCLUDE_PATTERNS_LOCK);
  std::vector<std::string> out;
  for (const auto& pattern : EXCLUDE_PATTERNS) out.push_back(utf8_of(pattern));
  return out;
}

// Greedy matching that returns to the latest star on a mismatch. For "a*c" and "abbbc" the star
// first takes nothing; 'c' fails against each 'b', so the star grows by one until 'c' meets the
// last character. If the next character to take is '/', the match fails.
bool wildcard_match(std::u32string_view pattern, std::u32string_view text) {
  size_t p = 0, t = 0;
  bool starred = false;
  size_t star_p = 0, star_t = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == U'?' && text[t] != U'/') {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == U'*') {
      starred = true;
      star_p = p;
      star_t = t;
      ++p;
    } else if (p < pattern.size() && pattern[p] != U'?' && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (starred && text[star_t] != U'/') {
      // The star takes one more character, never a '/'.
      ++star_t;
      t = star_t;
      p = star_p + 1;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == U'*') ++p;
  return p == pattern.size();
}

bool is_excluded_path(std::string_view relative_path) {
  const std::u32string path = code_points(relative_path);
  const auto raw_parts = segments_of(path);
  // is_domain_hidden() takes and releases its own lock, so the two list locks are never held
  // together here.
  if (!raw_parts.empty() && is_domain_hidden(utf8_of(raw_parts.front()))) return true;

  std::shared_lock lock(EXCLUDE_PATTERNS_LOCK);
  if (EXCLUDE_PATTERNS.empty()) return false;
  const std::u32string lowered = lower(path);
  const auto segments = segments_of(lowered);
  std::u32string prefix;
  for (const auto& pattern : EXCLUDE_PATTERNS) {
    // The prefix grows part by part: "site/build/app.js" is tried as "site", then "site/build",
    // where the pattern "site/build" matches and so covers everything beneath. Joining with single
    // slashes means "img//a.png" is tried as "img/a.png", and a pattern containing "//" can never
    // match.
    if (pattern.find(U'/') != std::u32string::npos) {
      prefix.clear();
      for (const auto& segment : segments) {
        if (!prefix.empty()) prefix.push_back(U'/');
        prefix.append(segment);
        if (wildcard_match(pattern, prefix)) return true;
      }
    } else {
      // Folder parts are tested as well as the file name, so "*.tmp" also leaves out
      // "cache.tmp/a.jpg".
      for (const auto& segment : segments)
        if (wildcard_match(pattern, segment)) return true;
    }
  }
  return false;
}

}  // namespace vt::upload
