// Earlier versions of a file (listed, downloaded, made current again) and temporary signed links.
#include "devservice/file_serving.h"
#include "devservice/json_input.h"
#include "devservice/link_signing.h"
#include "devservice/route_helpers.h"

namespace vt::devservice {
namespace {

// 365 x 86,400 = 31,536,000 seconds. The error text in the signing route spells out the same
// number, so change both together.
constexpr int64_t kLongestSignedLink = 365LL * 86400;

}  // namespace

void add_version_routes(Router& router) {
  router.get("/files/versions", [&router](const httplib::Request& req, httplib::Response& res) {
    ServiceContext& context = router.context();
    auto account = caller_account(req, res, context);
    if (!account) return;
    if (!req.has_param("url")) return send_detail(res, 422, "url is required");
    auto record = file_at_url(context, *account, req.get_param_value("url"));
    if (!record) return send_failure(res, record.error());
    // Stays an empty array, not null, for a file without earlier versions.
    nlohmann::ordered_json versions = nlohmann::ordered_json::array();
    for (const auto& version : record->versions) {
      nlohmann::ordered_json item;
      item["id"] = version.id;
      item["created_at"] = rfc3339(version.created_ms);
      item["source"] = version.source;
      item["expires_at"] = rfc3339(version.expires_ms);
      item["size"] = version.size;
      // The tag is the first 32 characters of the content's digest. The download route cuts it the
      // same way, so a version shows one tag in both places.
      item["etag"] = version.digest.substr(0, 32);
      versions.push_back(std::move(item));
    }
    nlohmann::ordered_json reply;
    reply["url"] = link_of(context, *record);
    reply["file"] = stored_json(context, *record);
    reply["versions"] = std::move(versions);
    // The store's own limits are sent along, so a client need not hold copies of them.
    reply["keep"] = FileStore::kVersionsKept;
    reply["days"] = FileStore::kVersionDays;
    send_json(res, 200, reply);
  });

  router.get(R"(/files/versions/([^/]+)/download)", [&router](const httplib::Request& req, httplib::Response& res) {
    ServiceContext& context = router.context();
    auto account = caller_account(req, res, context);
    if (!account) return;
    auto id = parse_integer(req.matches[1]);
    // An id that is no integer skips the lookup and ends in the same 404 as an unknown one.
    auto found = id ? context.files.find_version(*account, *id) : std::nullopt;
    if (!found) return send_detail(res, 404, "Version not found");
    const auto& [file, version] = *found;
    // Content, size, tag and time are the version's, but the name is the file's, as it stands now.
    send_content(req, res, context.content,
                 Served{version.digest, version.size, version.digest.substr(0, 32), file.name, version.created_ms, true});
  });

  router.post("/files/versions/restore", [&router](const httplib::Request& req, httplib::Response& res) {
    ServiceContext& context = router.context();
    auto account = caller_account(req, res, context);
    if (!account) return;
    auto body = json_body(req, res);
    if (!body) return;
    auto url = required_text(*body, "url");
    if (!url) return send_failure(res, url.error());
    auto version_id = required_integer(*body, "version_id");
    if (!version_id) return send_failure(res, version_id.error());
    // The URL picks the file and version_id the version; the store gets both ids and decides
    // whether they can be restored together.
    auto record = file_at_url(context, *account, *url);
    if (!record) return send_failure(res, record.error());
    auto restored = context.files.restore_version(*account, record->id, *version_id);
    if (!restored) return send_failure(res, restored.error());
    // Describes the record returned by the restore; the one looked up above still shows the file
    // as it was before.
    send_json(res, 200, nlohmann::ordered_json{{"ok", true}, {"file", stored_json(context, *restored)}});
  });

  router.post("/file/sign", [&router](const httplib::Request& req, httplib::Response& res) {
    ServiceContext& context = router.context();
    auto account = caller_account(req, res, context);
    if (!account) return;
    auto body = json_body(req, res);
    if (!body) return;
    auto url = required_text(*body, "url");
    if (!url) return send_failure(res, url.error());
    auto ttl = required_integer(*body, "ttl_seconds");
    if (!ttl) return send_failure(res, ttl.error());
    // Checked before the addition below, so the expiry lies after the present second and the sum
    // stays small.
    if (*ttl < 1 || *ttl > kLongestSignedLink) return send_detail(res, 422, "ttl_seconds must be 1 to 31536000");
    auto record = file_at_url(context, *account, *url);
    if (!record) return send_failure(res, record.error());
    // Whole seconds, with the fraction dropped: at 1,700,000,000,500 ms a ttl of 60 gives
    // 1,700,000,060.
    const int64_t expires = context.now_ms() / 1000 + *ttl;
    // The signature is made over the place and the same expiry that is written into the link. The
    // two numbers must stay identical, or the signature would belong to another expiry.
    const std::string signed_url = link_of(context, *record) + "?expires=" + std::to_string(expires) +
                                   "&sig=" + link_signature(context.signing_key, record->place, expires);
    // The link carries seconds while rfc3339 takes milliseconds, hence the factor of 1000.
    send_json(res, 200, nlohmann::ordered_json{{"url", signed_url}, {"expires_at", rfc3339(expires * 1000)}});
  });
}

}  // namespace vt::devservice
