/*
 * Reads the service's hash reply; without a text "hash" there is no digest, while a missing or
 * non-text "etag" is merely left out.
 */
#include "desktop/sync/local_changes/content_match.h"

#include <nlohmann/json.hpp>

namespace vt::sync {

std::optional<ServiceDigest> parse_service_digest(std::string_view body) {
  // Malformed JSON gives a discarded value here instead of throwing.
  const auto value = nlohmann::json::parse(body, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  const auto hash = value.find("hash");
  if (hash == value.end() || !hash->is_string()) return std::nullopt;
  ServiceDigest digest{hash->get<std::string>(), std::nullopt};
  if (const auto etag = value.find("etag"); etag != value.end() && etag->is_string()) digest.etag = etag->get<std::string>();
  return digest;
}

}  // namespace vt::sync
