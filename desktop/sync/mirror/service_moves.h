// What a file rename in the folder and a file moved while it uploaded share on the service side:
// the rules for where a file may stand, the file's public address as the move request names it,
// and the move request itself with what its reply tells about the file's new place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "desktop/sync/tables/identity.h"

namespace vt::sync {

// The components of a file's path below the sync folder (domain first) name a place the service
// takes: 3 to 11 components (domain, folder, up to 8 subfolders, file name) and a folder of 1 to
// 48 bytes of a-z, 0-9, "_" and "-".
bool meets_file_place_rules(const std::vector<std::string>& parts);

// The public CDN base, then domain, folder and stored name, each put in as it stands: the
// service's trash and move requests take the address in this form.
std::string raw_cdn_url(const Target& place);
std::string raw_cdn_url(const Target& place, std::string_view cdn_base);

// The service's answer to a move: the file's place (the stored name the reply's address gives,
// else the one asked for), and its id and version tag when the reply carries them.
struct MovedCopy {
  Target place;
  std::optional<std::int64_t> id;
  std::optional<std::string> etag;
};

// POST /file/move of the file at `from` to `to` (domain, folder and the file name in the folder
// with its subfolders); a failure carries the service call's message.
Result<MovedCopy> move_on_service(const Target& from, const Target& to);

}  // namespace vt::sync
