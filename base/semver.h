// Versions as the update endpoints give them ("0.38.0", "1.2.0-beta.2", "v1.0.0+build"): read
// and ordered by the semantic-versioning rules, build metadata ignored.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt {

struct SemVer {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // the dot-separated pre-release identifiers; empty for a release
};

// Nothing when the text is not a version (a leading "v" is allowed).
std::optional<SemVer> parse_semver(std::string_view text);

// Negative, zero or positive as `a` is older than, as old as or newer than `b`.
int compare_semver(const SemVer& a, const SemVer& b);

}  // namespace vt
