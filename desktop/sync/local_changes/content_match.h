// Whether a local file holds what the service stores: the file's SHA-256 against the digest
// the service gives of its stored copy, with the version tag that digest belongs to.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/sync/tables/identity.h"

namespace vt::service {
class HttpClient;
}

namespace vt::sync {

// Lower-case hex; none when the file cannot be read.
std::optional<std::string> sha256_of_file(const std::filesystem::path& path);

struct ServiceDigest {
  std::string hash;                 // SHA-256, lower-case hex
  std::optional<std::string> etag;  // the version the digest is of; none when the service did not say
};

// The digest of a 2xx reply's body: an object with a text "hash" (and perhaps a text "etag");
// none for anything else.
std::optional<ServiceDigest> parse_service_digest(std::string_view body);

// The service's digest of the stored file at `target`; none for any answer but a readable 2xx.
std::optional<ServiceDigest> service_digest(const service::HttpClient& client, const std::string& base,
                                            const std::string& key, const Target& target);
// The same through the running account's session (none without one), on a client of its own.
std::optional<ServiceDigest> session_service_digest(const Target& target);

// The target's address on the service, as the content check and the overwrites name it.
std::string service_address(const Target& target);

}  // namespace vt::sync
