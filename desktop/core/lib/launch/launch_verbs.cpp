/*
 * Finds switches by whole-argument search and reads their operands by position. The link and page
 * parsers each settle on one verb, and parse_launch_verbs combines their results with the upload
 * and QR paths to decide whether the window starts hidden. Operands are not consumed, so one
 * argument can be both an operand and a switch.
 */
#include "desktop/core/lib/launch/launch_verbs.h"

#include <algorithm>

namespace vt::core {
namespace {

// Gives the first match, so a repeated switch counts where it first stands.
std::optional<std::size_t> position_of(const Arguments& args, std::string_view name) {
  auto found = std::find(args.begin(), args.end(), name);
  if (found == args.end()) return std::nullopt;
  return static_cast<std::size_t>(found - args.begin());
}

// An optional "+", then decimal digits only, within 32 bits.
std::optional<std::uint32_t> parse_width(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so value is at most UINT32_MAX before the next multiplication and
    // cannot overflow 64 bits.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<std::uint32_t> format_mode(std::string_view format) {
  if (format == "md") return kLinkMarkdown;
  if (format == "html") return kLinkHtml;
  if (format == "bb") return kLinkBbcode;
  return std::nullopt;
}

}  // namespace

bool has_argument(const Arguments& args, std::string_view name) {
  return position_of(args, name).has_value();
}

std::optional<std::string> argument_after(const Arguments& args, std::string_view name) {
  auto at = position_of(args, name);
  // A switch in last place has no operand: at index 1 of 2 arguments, 1 + 1 >= 2 gives none.
  if (!at || *at + 1 >= args.size()) return std::nullopt;
  return args[*at + 1];
}

std::optional<LinkCopyRequest> parse_link_verb_args(const Arguments& args) {
  if (has_argument(args, "--copy-link")) {
    auto path = argument_after(args, "--copy-link");
    if (!path) return std::nullopt;
    return LinkCopyRequest{*path, kLinkPlain};
  }
  if (has_argument(args, "--copy-signed-link")) {
    auto path = argument_after(args, "--copy-signed-link");
    if (!path) return std::nullopt;
    return LinkCopyRequest{*path, kLinkSigned};
  }
  // These verbs take two operands, a format or width and then the path. "--copy-as" is tried
  // first, and once it is present a bad operand ends the search.
  for (std::string_view verb : {std::string_view("--copy-as"), std::string_view("--copy-thumb")}) {
    auto at = position_of(args, verb);
    if (!at) continue;
    if (*at + 2 >= args.size()) return std::nullopt;
    const std::string& operand = args[*at + 1];
    std::optional<std::uint32_t> mode;
    if (verb == "--copy-as") {
      mode = format_mode(operand);
    } else if (auto width = parse_width(operand); width && *width >= kThumbMin && *width <= kThumbMax) {
      mode = width;
    }
    if (!mode) return std::nullopt;
    return LinkCopyRequest{args[*at + 2], *mode};
  }
  return std::nullopt;
}

std::optional<PendingOpen> parse_page_verb_args(const Arguments& args) {
  if (has_argument(args, "--share")) {
    auto path = argument_after(args, "--share");
    if (!path) return std::nullopt;
    return PendingOpen{"shares", *path};
  }
  if (auto path = argument_after(args, "--versions")) return PendingOpen{"versions", *path};
  return std::nullopt;
}

LaunchVerbs parse_launch_verbs(const Arguments& args, bool startup_task) {
  LaunchVerbs verbs;
  verbs.link = parse_link_verb_args(args);
  verbs.open = parse_page_verb_args(args);
  verbs.upload = argument_after(args, "--upload");
  verbs.qr = argument_after(args, "--qr");
  bool autostart = has_argument(args, "--autostart");
  // The verbs count here just when they parsed, so a bare "--upload" does not make a quiet start.
  bool quiet_start = autostart || startup_task || verbs.link || verbs.upload;
  // A page or QR request needs a visible window and overrides any reason to start hidden.
  verbs.start_hidden = quiet_start && !verbs.open && !verbs.qr;
  return verbs;
}

}  // namespace vt::core
