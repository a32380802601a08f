/*
 * Checks whether a path may stand on the service and asks the service to move a file, turning its
 * reply into the file's new place. The move names its source by the address raw_cdn_url builds
 * from a Target. The reply is read leniently: once the call itself succeeds, a MovedCopy comes
 * back even if fields are absent or of another type.
 */
#include "desktop/sync/mirror/service_moves.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "base/build_settings.h"
#include "desktop/service/api/api_call.h"
#include "desktop/upload/upload_single/upload_reply.h"

namespace vt::sync {
namespace {

constexpr std::size_t kFewestParts = 3;
constexpr std::size_t kMostParts = 11;
constexpr std::size_t kLongestFolder = 48;

}  // namespace

bool meets_file_place_rules(const std::vector<std::string>& parts) {
  // This comes first because parts[1] is read next; the upper bound can wait until the end.
  if (parts.size() < kFewestParts) return false;
  const std::string& folder = parts[1];
  if (folder.empty() || folder.size() > kLongestFolder) return false;
  for (char c : folder) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!allowed) return false;
  }
  return parts.size() <= kMostParts;
}

std::string raw_cdn_url(const Target& place) { return raw_cdn_url(place, build::kCdnBase); }

std::string raw_cdn_url(const Target& place, std::string_view cdn_base) {
  std::string url(cdn_base);
  url += '/';
  url += place.d;
  url += '/';
  url += place.f;
  url += '/';
  url += place.s;
  return url;
}

Result<MovedCopy> move_on_service(const Target& from, const Target& to) {
  nlohmann::json body = {
      {"new_domain", to.d}, {"new_filename", to.s}, {"new_folder", to.f}, {"url", raw_cdn_url(from)}};
  auto reply = service::api_call("POST", "/file/move", body);
  if (!reply) return reply.error();
  MovedCopy moved{to, std::nullopt, std::nullopt};
  if (!reply->is_object()) return moved;
  if (auto to_url = reply->find("to"); to_url != reply->end() && to_url->is_string()) {
    if (auto stored = upload::percent_decode_path(to_url->get_ref<const std::string&>(), to.d, to.f)) moved.place.s = *stored;
  }
  if (auto id = reply->find("id"); id != reply->end()) {
    // The JSON library counts unsigned numbers as integers too, so an id above 9223372036854775807
    // is left out here instead of wrapping to a negative one.
    if (id->is_number_integer() && !(id->is_number_unsigned() &&
                                     id->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())))
      moved.id = id->get<std::int64_t>();
  }
  if (auto etag = reply->find("etag"); etag != reply->end() && etag->is_string()) moved.etag = etag->get<std::string>();
  return moved;
}

}  // namespace vt::sync
