// What the send window knows of a file before it is sent: its service folder by type, the checks
// that keep it from being sent, the cleaning of the subfolder text, and the default domain.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vt::shell {

// The largest file the send window uploads.
inline constexpr std::uint64_t kSendMaxBytes = 524'288'000;

// The system folder that a file name's type selects ("img", "css", "js", "fonts", "video",
// "audio", "docs"), "files" for any other extension and for a name without one.
std::string folder_for_extension(std::string_view name);

// A path as the page shows it: {path, name, size, folder, error}; `error` (translated, or the
// system's own text for an unreadable path) is null when the file can be sent.
nlohmann::ordered_json describe_send_file(const std::string& path);

// The subfolder text as uploads use it: white space and then "/" trimmed at both ends, only
// letters, digits, "-", "_" and "/" kept, at most 80 of them.
std::string sanitize_upload_name(std::string_view text);

// The file index's domains that are not hidden, in byte order.
std::vector<std::string> upload_domains();

// The default upload domain: the first, in byte order, of the file index's domains that is not
// hidden; none when there is none.
std::optional<std::string> first_upload_domain();

}  // namespace vt::shell
