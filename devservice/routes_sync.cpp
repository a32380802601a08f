// What the sync engine reads: the change feed with its cursors, the download path of a stored
// file, and a stored file's digest.
#include "devservice/file_serving.h"
#include "devservice/json_input.h"
#include "devservice/route_helpers.h"

namespace vt::devservice {
namespace {

// Gives a sync client its change feed, file downloads and file digests. Each route obtains the
// caller's account first and looks only within it. The feed is paged: the client sends back the
// cursor of the last reply to get what follows. Downloads and digests both need a file that can be
// found at the address given.
constexpr int64_t kDefaultPage = 500;
constexpr int64_t kLargestPage = 1000;

}  // namespace

void add_sync_routes(Router& router) {
  router.get("/sync/changes", [&router](const httplib::Request& req, httplib::Response& res) {
    ServiceContext& context = router.context();
    auto account = caller_account(req, res, context);
    if (!account) return;
    int64_t limit = kDefaultPage;
    if (req.has_param("limit")) {
      auto asked = parse_integer(req.get_param_value("limit"));
      if (!asked || *asked < 1) return send_detail(res, 400, "limit must be a whole number of 1 or more");
      // Larger requests are cut down, not refused: 5000 gives a page of 1000.
      limit = std::min(*asked, kLargestPage);
    }
    // Stays empty when no cursor is sent, which is how changes() learns that the client has no
    // earlier position. A cursor that does not decode is refused, so a damaged one is not mistaken
    // for a fresh start.
    std::optional<uint64_t> after;
    if (req.has_param("cursor")) {
      after = context.files.decode_cursor(req.get_param_value("cursor"));
      if (!after) return send_detail(res, 400, "Invalid cursor");
    }
    const ChangesPage page = context.files.changes(*account, after, static_cast<size_t>(limit));
    // {"changes": [...], "next_cursor": ..., "has_more": ...}, written directly: a page is large.
    std::string body = "{\"changes\":[";
    for (size_t i = 0; i < page.records.size(); ++i) {
      // The comma goes before every record but the first, so three records get two commas and an
      // empty page gives a valid empty list.
      if (i) body.push_back(',');
      body += change_text(page.records[i]);
    }
    body += "],\"next_cursor\":";
    // The cursor is written even when has_more is false, so the client can keep it and ask again
    // later from that point.
    append_json_text(body, context.files.encode_cursor(page.next));
    body += page.has_more ? ",\"has_more\":true}" : ",\"has_more\":false}";
    res.status = 200;
    res.set_content(body, "application/json");
  });

  router.get(R"(/download/.*)", [&router](const httplib::Request& req, httplib::Response& res) {
    ServiceContext& context = router.context();
    auto account = caller_account(req, res, context);
    if (!account) return;
    // The raw target keeps a "/" inside a segment ("%2F") apart from the separators.
    auto segments = decoded_segments(req.target, "/download");
    auto place = segments ? place_of_segments(*segments) : std::nullopt;
    if (!place) return send_detail(res, 404, "File not found");
    // Checked ahead of the file so that a problem with the domain is reported with its own error,
    // not as a missing file.
    if (auto domain = context.files.check_domain(*account, place->domain); !domain) return send_failure(res, domain.error());
    auto record = context.files.find_live(*account, *place);
    if (!record) return send_detail(res, 404, "File not found");
    send_content(req, res, context.content,
                 Served{record->digest, record->size, record->etag, record->name, record->updated_ms, false});
  });

  router.post("/file/hash", [&router](const httplib::Request& req, httplib::Response& res) {
    ServiceContext& context = router.context();
    auto account = caller_account(req, res, context);
    if (!account) return;
    auto body = json_body(req, res);
    if (!body) return;
    auto url = required_text(*body, "url");
    if (!url) return send_failure(res, url.error());
    auto algo = optional_text(*body, "algo");
    if (!algo) return send_failure(res, algo.error());
    // An absent "algo" means sha256, and any other value is refused before the file is looked up.
    if (algo->value_or("sha256") != "sha256") return send_detail(res, 422, "Unsupported algo: only sha256");
    auto record = file_at_url(context, *account, *url);
    if (!record) return send_failure(res, record.error());
    // The hash is the digest kept in the record, so the content is not read again however large
    // the file is.
    send_json(res, 200,
              nlohmann::ordered_json{{"hash", record->digest}, {"algo", "sha256"}, {"size", record->size},
                                     {"etag", record->etag}});
  });
}

}  // namespace vt::devservice
