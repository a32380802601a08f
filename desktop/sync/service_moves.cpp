/*
 * Checks where a file may be placed, builds its CDN address and asks the service to move it. A
 * move names its source by the raw address and its destination by separate fields, then reads the
 * reply for what the service actually stored. The stored name comes back inside an address, so it
 * is cut from behind the expected prefix and percent-decoded. Details missing from a successful
 * reply do not turn the move into a failure.
 */
#include "desktop/sync/service_moves.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "base/build_settings.h"
#include "desktop/core/settings/utf8.h"
#include "desktop/service/api_call.h"

namespace vt::sync {
namespace {

// Three parts are one before the folder, the folder itself and a name. Eleven therefore leave at
// most nine parts below the folder.
constexpr std::size_t kFewestParts = 3;
constexpr std::size_t kMostParts = 11;
constexpr std::size_t kLongestFolder = 48;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The size check comes first because parts[1] is read right after it. {"site", "img_2", "a.png"}
// passes, while "Img" or an empty folder fails.
bool meets_file_place_rules(const std::vector<std::string>& parts) {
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

// Joins the parts as they are, without percent-encoding. An empty folder still gets its slashes,
// giving "base/site//a.png".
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

// The domain and folder must match the address literally; only what follows them is decoded. Gives
// nothing for another prefix or an empty name.
std::optional<std::string> percent_decode_path(std::string_view url, std::string_view domain,
                                               std::string_view folder) {
  std::string prefix(build::kCdnBase);
  prefix += '/';
  prefix += domain;
  prefix += '/';
  prefix += folder;
  prefix += '/';
  if (!url.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = url.substr(prefix.size());
  std::string bytes;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    // An escape needs two hex digits after the sign. In "a%20b" the digits give 2 * 16 + 0 = 32, a
    // space, and the index skips to "b"; the sign in "100%" or "%zz" is kept as it stands.
    if (rest[i] == '%' && i + 2 < rest.size()) {
      const int high = hex_value(rest[i + 1]), low = hex_value(rest[i + 2]);
      if (high >= 0 && low >= 0) {
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    bytes += rest[i];
  }
  // Text is made only after all bytes are collected, since one UTF-8 character may be spread over
  // several escapes, as in "%D0%A2".
  std::string text = core::valid_utf8(bytes);
  if (text.empty()) return std::nullopt;
  return text;
}

// Only a failed call gives an error. Otherwise the result starts as the requested place without id
// or etag, and each usable reply field refines it.
Result<MovedCopy> move_on_service(const Target& from, const Target& to) {
  nlohmann::json body = {
      {"new_domain", to.d}, {"new_filename", to.s}, {"new_folder", to.f}, {"url", raw_cdn_url(from)}};
  auto reply = service::api_call("POST", "/file/move", body);
  if (!reply) return reply.error();
  MovedCopy moved{to, std::nullopt, std::nullopt};
  if (!reply->is_object()) return moved;
  if (auto to_url = reply->find("to"); to_url != reply->end() && to_url->is_string()) {
    if (auto stored = percent_decode_path(to_url->get_ref<const std::string&>(), to.d, to.f)) moved.place.s = *stored;
  }
  if (auto id = reply->find("id"); id != reply->end()) {
    // An unsigned value above the signed 64-bit maximum would change its value in the conversion,
    // so 9223372036854775808 leaves the id empty.
    if (id->is_number_integer() && !(id->is_number_unsigned() &&
                                     id->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())))
      moved.id = id->get<std::int64_t>();
  }
  if (auto etag = reply->find("etag"); etag != reply->end() && etag->is_string()) moved.etag = etag->get<std::string>();
  return moved;
}

}  // namespace vt::sync
