// Names on the service and how files are addressed: the rules a domain, a folder, a
// subfolder path and a stored name must meet, and the public address of a file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vt::devservice {

// Where a file lies on the service. The stored name may carry subfolder levels before its last
// "/"; the folder is one name directly inside the domain.
struct Place {
  std::string domain;
  std::string folder;
  std::string stored_name;
  bool operator==(const Place&) const = default;
};

inline constexpr int kMaxSubfolders = 8;
inline constexpr size_t kMaxNameBytes = 255;

// A file or subfolder name: not empty, at most 255 bytes, valid UTF-8, no "/", NUL or other
// control character, not "." or "..". Characters that a local file system may refuse
// (":", "?", "*", "<", ">", "|", "\", a trailing dot) are fine here.
Status check_file_name(std::string_view name);
// Subfolder levels joined with "/" (may be empty): each level a valid name, at most 8 levels.
Status check_subpath(std::string_view subpath);
// A stored name: subfolder levels and a file name joined with "/".
Status check_stored_name(std::string_view stored_name);
// A folder directly inside a domain: 1 to 48 of a-z, 0-9, "_", "-", starting with a letter or
// digit, and not a reserved name. The system folders pass; the other reserved names do not.
Status check_folder_name(std::string_view folder);
// Domains are host-like names: 1 to 63 of a-z, 0-9, "-", ".", starting with a letter or digit.
Status check_domain_name(std::string_view domain);

// The folders every domain has and that cannot be renamed or removed.
bool is_system_folder(std::string_view folder);

// The subfolder levels of a stored name (all but the last piece) joined with "/".
std::string subpath_of(std::string_view stored_name);
// The last piece of a stored name.
std::string leaf_of(std::string_view stored_name);
std::vector<std::string> split(std::string_view text, char separator);

// Each byte outside A-Z, a-z, 0-9 and "-_.!~*'()" as "%XX".
std::string percent_encode(std::string_view text);
// "%XX" with two hexadecimal digits becomes that byte; everything else stays as it is.
std::string percent_decode(std::string_view text);

// The public address: base, domain, folder, then the stored name's pieces, each encoded.
std::string public_url(std::string_view cdn_base, const Place& place);

// The places a file address may name, most literal reading first. `bases` are the CDN bases
// accepted as the address's start. The address may be written as it is or percent-encoded,
// so both readings are offered; a query or fragment is only cut from the encoded reading.
std::vector<Place> places_of_url(std::string_view url, const std::vector<std::string>& bases);

// A request target's path segments after `prefix` (which ends without "/"), each decoded.
// Nothing when the target does not start with the prefix followed by "/".
std::optional<std::vector<std::string>> decoded_segments(std::string_view target, std::string_view prefix);

// The place that decoded path segments name: domain, folder, then the stored name's pieces.
// Nothing when there are fewer than three, or a piece holds a "/" (an encoded slash is part of
// a name, never a level).
std::optional<Place> place_of_segments(const std::vector<std::string>& segments);

// Milliseconds since 1970 as RFC 3339 in UTC with milliseconds ("2024-05-01T10:15:00.000Z").
std::string rfc3339(int64_t unix_ms);

}  // namespace vt::devservice
