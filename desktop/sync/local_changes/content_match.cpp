/*
 * Produces the two digests that a content comparison needs: the SHA-256 of a local file, read in
 * blocks, and the one the service reports for its stored copy. session_service_digest takes the
 * base address and key from the current session and passes them to service_digest, which posts the
 * target's address and hands a 2xx body to parse_service_digest. A failure on either side comes
 * back as an empty optional without a cause, so callers can only treat it as "unknown".
 */
#include "desktop/sync/local_changes/content_match.h"

#include <openssl/evp.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/build_settings.h"
#include "desktop/service/api/api_client.h"
#include "desktop/sync/session/session.h"

namespace vt::sync {
namespace {

constexpr std::size_t kHashBlock = 1'048'576;

}  // namespace

std::string service_address(const Target& target) {
  return std::string(build::kCdnBase) + "/" + target.d + "/" + target.f + "/" + target.s;
}

std::optional<std::string> sha256_of_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  std::vector<char> block(kHashBlock);
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    // The last read usually comes up short and sets the stream's fail state, so gcount decides
    // what is hashed: 1,500,000 bytes arrive as 1,048,576 and then 451,424. An empty file adds
    // nothing and still gets a valid digest.
    if (in.gcount() > 0 && EVP_DigestUpdate(context.get(), block.data(), static_cast<std::size_t>(in.gcount())) != 1)
      return std::nullopt;
  }
  // The loop also ends at end of file; only bad() marks a real read error, where the digest would
  // cover part of the file.
  if (in.bad()) return std::nullopt;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return std::nullopt;
  static const char* hex = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first, so the byte 0xA7 becomes "a7".
    text.push_back(hex[digest[i] >> 4]);
    text.push_back(hex[digest[i] & 0xF]);
  }
  return text;
}

std::optional<ServiceDigest> service_digest(const service::HttpClient& client, const std::string& base,
                                            const std::string& key, const Target& target) {
  service::HttpRequest request;
  request.method = "POST";
  request.url = base + "/file/hash";
  service::with_api_key_engine(request, key);
  service::with_json_body(request, nlohmann::json{{"url", service_address(target)}, {"algo", "sha256"}});
  service::HttpOutcome outcome = client.send(request);
  const service::HttpReply* reply = service::reply_of(outcome);
  if (!reply || reply->status < 200 || reply->status > 299) return std::nullopt;
  return parse_service_digest(reply->body);
}

std::optional<ServiceDigest> session_service_digest(const Target& target) {
  const auto session = current_session();
  if (!session) return std::nullopt;
  const auto client = service::api_client();
  if (!client) return std::nullopt;
  return service_digest(*client, session->base, session->key, target);
}

}  // namespace vt::sync
