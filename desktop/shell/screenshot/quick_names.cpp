/*
 * Builds the time-stamped names and cleans up the settings that decide where a quick upload goes.
 */
#include "desktop/shell/screenshot/quick_names.h"

#include <ctime>

#include "desktop/shell/send/send_files.h"

namespace vt::shell {
namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::string local_stamp(WallTime when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  // localtime_r fills this local record; plain localtime shares one buffer, which workers running
  // side by side could overwrite.
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d-%H%M%S", &local);
  return std::string(text, n);
}

std::string screenshot_file_name(WallTime when) { return "screenshot-" + local_stamp(when) + ".png"; }

// Blanks go first, so " /a/b/ " gives "a/b". Blanks behind a slash stay: "/ a" gives " a". Text of
// slashes and blanks alone can end up empty.
std::string trim_subfolder(std::string_view text) {
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

std::optional<std::string> quick_upload_domain(const core::Settings& settings) {
  for (char c : settings.shot_domain) {
    if (!blank(c)) return settings.shot_domain;
  }
  return first_upload_domain();
}

}  // namespace vt::shell
