// What anyone may fetch without a key: stored files at their public CDN address (temporary links
// are checked), and the links of shares.
#include "devservice/file_serving.h"
#include "devservice/json_input.h"
#include "devservice/link_signing.h"
#include "devservice/route_helpers.h"

namespace vt::devservice {
namespace {

// Serves stored files by address, without asking for a caller's account. The raw request target is
// split into segments and turned into a place, the owner of its domain is looked up, and only a
// live file there is sent. If a link carries signature fields they must hold before the store is
// asked. Share links take another path: the token leads to a share, the share to its file, and the
// shares store then decides on admission.
void serve_public(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto segments = decoded_segments(req.target, context.cdn_path);
  auto place = segments ? place_of_segments(*segments) : std::nullopt;
  if (!place) return send_detail(res, 404, "Not Found");
  // Either field alone starts the check, so a link stripped of one of them is refused, not treated
  // as plain.
  if (req.has_param("sig") || req.has_param("expires")) {
    auto expires = parse_integer(req.get_param_value("expires"));
    if (!expires || !link_signature_matches(context.signing_key, *place, *expires, req.get_param_value("sig")))
      return send_detail(res, 403, "Invalid link signature");
    // "expires" is in seconds and the clock in milliseconds: 1700000000 becomes 1700000000000. A
    // link is already expired at that exact millisecond.
    if (*expires * 1000 <= context.now_ms()) return send_detail(res, 403, "This link has expired");
  }
  auto owner = context.files.domain_owner(place->domain);
  auto record = owner ? context.files.find_live(*owner, *place) : std::nullopt;
  if (!record) return send_detail(res, 404, "Not Found");
  // "w" asks for a copy of an image reduced to that width; the original serves every width.
  send_content(req, res, context.content,
               Served{record->digest, record->size, record->etag, record->name, record->updated_ms, false});
}

}  // namespace

void add_public_routes(Router& router) {
  router.get(router.context().cdn_path + "/.*", [&router](const httplib::Request& req, httplib::Response& res) {
    serve_public(router.context(), req, res);
  });

  router.get(R"(/s/([0-9a-f]+))", [&router](const httplib::Request& req, httplib::Response& res) {
    ServiceContext& context = router.context();
    const std::string token = req.matches[1];
    std::string password = req.get_param_value("password");
    // The header counts only when the query holds no password or an empty one.
    if (password.empty()) password = req.get_header_value("X-Share-Password");
    auto share = context.shares.find_by_token(token);
    auto file = share ? context.files.find(share->account, share->file_id) : std::nullopt;
    // An unknown token and a file that is gone or not live get the same 404, and neither reaches
    // admit_download.
    if (!share || !file || file->state != FileState::Live) return send_detail(res, 404, "Not Found");
    auto admitted = context.shares.admit_download(token, password);
    if (!admitted) return send_failure(res, admitted.error());
    send_content(req, res, context.content,
                 Served{file->digest, file->size, file->etag, file->name, file->updated_ms, true});
  });
}

}  // namespace vt::devservice
