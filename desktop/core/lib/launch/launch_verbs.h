// The verbs of a launch's command line: the file-manager link, page, upload and QR verbs, and
// whether the launch starts hidden. Pure functions over the argument list (program path first),
// used on the process's own command line and on the arguments a second launch forwards.
// A switch matches only a whole argument with the same characters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt::core {

using Arguments = std::vector<std::string>;

// Link modes: 0 plain, 1 signed, 2 Markdown, 3 HTML, 4 BBCode, 16..4096 a thumbnail width.
inline constexpr std::uint32_t kLinkPlain = 0;
inline constexpr std::uint32_t kLinkSigned = 1;
inline constexpr std::uint32_t kLinkMarkdown = 2;
inline constexpr std::uint32_t kLinkHtml = 3;
inline constexpr std::uint32_t kLinkBbcode = 4;
inline constexpr std::uint32_t kThumbMin = 16;
inline constexpr std::uint32_t kThumbMax = 4096;

struct LinkCopyRequest {
  std::string path;  // as the command line gave it
  std::uint32_t mode = kLinkPlain;
  bool operator==(const LinkCopyRequest&) const = default;
};

struct PendingOpen {
  std::string page;  // "shares" or "versions"
  std::string path;
  bool operator==(const PendingOpen&) const = default;
};

struct LaunchVerbs {
  std::optional<LinkCopyRequest> link;
  std::optional<std::string> upload;
  std::optional<std::string> qr;
  std::optional<PendingOpen> open;
  bool start_hidden = false;
  bool operator==(const LaunchVerbs&) const = default;
};

bool has_argument(const Arguments& args, std::string_view name);

// The argument right after the first occurrence of `name`, whatever it is; none when `name`
// is absent or last.
std::optional<std::string> argument_after(const Arguments& args, std::string_view name);

// The first link verb kind present decides, wherever it stands; bad operands give none and
// the later kinds are not tried.
std::optional<LinkCopyRequest> parse_link_verb_args(const Arguments& args);

// "--share" wins over "--versions" whenever it is present, even without a path.
std::optional<PendingOpen> parse_page_verb_args(const Arguments& args);

// All verbs of a first launch. `startup_task` tells a packaged build's login start (never on
// this platform, where the build is not packaged).
LaunchVerbs parse_launch_verbs(const Arguments& args, bool startup_task = false);

}  // namespace vt::core
