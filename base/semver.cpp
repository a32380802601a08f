/*
 * Turns version text into numbers plus pre-release identifiers, and orders two such results.
 * Parsing peels the text from the outside in: prefix, build metadata, pre-release, then the three
 * core numbers. Comparison works from the most significant part down and returns at the first
 * difference. Both halves share the digit helpers, so a numeric identifier is recognised by the
 * same test as a core number.
 */
#include "base/semver.h"

#include <charconv>

namespace vt {
namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<unsigned long long> number(std::string_view s) {
  // A lone "0" passes while "01" is refused.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  unsigned long long value = 0;
  auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  // A digit string too large for unsigned long long ends here as a range error.
  if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> split(std::string_view s, char by) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto at = s.find(by);
    // With no separator left, substr(0, npos) takes the whole rest, so the last part is stored
    // before returning. Empty parts are kept: "a..b" gives "a", "" and "b", which lets the caller
    // refuse them.
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
  // Metadata is cut before the dash is sought, since it may hold one itself: "1.0.0+a-b" has no
  // pre-release.
  text = text.substr(0, text.find('+'));
  const auto dash = text.find('-');
  const auto core = split(text.substr(0, dash), '.');
  if (core.size() != 3) return std::nullopt;
  SemVer version;
  auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  if (dash != std::string_view::npos) {
    for (auto id : split(text.substr(dash + 1), '.')) {
      if (id.empty()) return std::nullopt;
      version.pre.emplace_back(id);
    }
  }
  return version;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // A release is newer than its own pre-releases: "1.0.0" beats "1.0.0-rc.1".
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const bool an = all_digits(a.pre[i]), bn = all_digits(b.pre[i]);
    if (an && bn) {
      // Compared as numbers, 2 comes before 10; as text it would come after.
      auto x = number(a.pre[i]).value_or(0), y = number(b.pre[i]).value_or(0);
      if (x != y) return x < y ? -1 : 1;
    } else if (an != bn) {
      return an ? -1 : 1;  // numeric identifiers come first
    } else if (a.pre[i] != b.pre[i]) {
      return a.pre[i] < b.pre[i] ? -1 : 1;
    }
  }
  if (a.pre.size() == b.pre.size()) return 0;
  return a.pre.size() < b.pre.size() ? -1 : 1;
}

}  // namespace vt
