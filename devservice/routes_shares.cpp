// Shares of stored files: listed, made, changed and removed by their owner.
#include "devservice/json_input.h"
#include "devservice/route_helpers.h"

namespace vt::devservice {
namespace {

// Lets an account list, create, change and remove its shares over JSON routes. Each route first
// obtains the caller's account and passes it to the shares store with the request. Shares returned
// by list, create and update go through one function that builds the reply and looks up the file
// afresh, so the file name and address follow the file's present state. A file that is not found
// gives null for both; one that is found but not live keeps its name and loses only its address.
nlohmann::ordered_json share_json(ServiceContext& context, const Share& share) {
  auto file = context.files.find(share.account, share.file_id);
  nlohmann::ordered_json reply;
  reply["id"] = share.id;
  reply["name"] = share.name;
  reply["filename"] = file ? nlohmann::ordered_json(file->name) : nlohmann::ordered_json(nullptr);
  reply["url"] = context.api_base + "/s/" + share.token;
  // The plain address, as the page builds it from the file it shows: no percent escapes.
  reply["file_url"] = file && file->state == FileState::Live ? nlohmann::ordered_json(plain_link_of(context, *file))
                                                            : nlohmann::ordered_json(nullptr);
  reply["enabled"] = share.enabled;
  // Only the fact that a password is set goes out, never the digest.
  reply["has_password"] = !share.password_digest.empty();
  // An expires_ms of 0 stands for no expiry and is sent as null.
  reply["expires_at"] = share.expires_ms > 0 ? nlohmann::ordered_json(rfc3339(share.expires_ms)) : nlohmann::ordered_json(nullptr);
  // Null means no limit was set; a stored limit of 0 would be sent as 0.
  reply["max_downloads"] = share.max_downloads ? nlohmann::ordered_json(*share.max_downloads) : nlohmann::ordered_json(nullptr);
  reply["downloads"] = share.downloads;
  reply["created_at"] = rfc3339(share.created_ms);
  return reply;
}

// The route pattern accepts any text without a slash as the id, so "abc" gets this far; the
// callers answer 404 when it does not parse.
std::optional<int64_t> share_id(const httplib::Request& req) { return parse_integer(req.matches[1]); }

// Reads every field before looking up the file, so malformed input is reported ahead of a missing
// file and nothing is created. The fields other than "url" are passed on as optionals, which lets
// the store tell absent from given.
void create_share(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto account = caller_account(req, res, context);
  if (!account) return;
  auto body = json_body(req, res);
  if (!body) return;
  auto url = required_text(*body, "url");
  if (!url) return send_failure(res, url.error());
  auto name = optional_text(*body, "name");
  if (!name) return send_failure(res, name.error());
  auto password = optional_text(*body, "password");
  if (!password) return send_failure(res, password.error());
  auto ttl = optional_integer(*body, "ttl_seconds");
  if (!ttl) return send_failure(res, ttl.error());
  auto max_downloads = optional_integer(*body, "max_downloads");
  if (!max_downloads) return send_failure(res, max_downloads.error());
  auto file = file_at_url(context, *account, *url);
  if (!file) return send_failure(res, file.error());
  auto share = context.shares.create(*account, NewShare{file->id, *name, *password, *ttl, *max_downloads});
  if (!share) return send_failure(res, share.error());
  send_json(res, 200, nlohmann::ordered_json{{"share", share_json(context, *share)}});
}

}  // namespace

void add_share_routes(Router& router) {
  router.get("/shares", [&router](const httplib::Request& req, httplib::Response& res) {
    ServiceContext& context = router.context();
    auto account = caller_account(req, res, context);
    if (!account) return;
    // No limit gives 500, 20 gives 20, and 5000 is cut to 1000 without an error; 0 or text that is
    // not a number is answered with 400.
    int64_t limit = 500;
    if (req.has_param("limit")) {
      auto asked = parse_integer(req.get_param_value("limit"));
      if (!asked || *asked < 1) return send_detail(res, 400, "limit must be a whole number of 1 or more");
      limit = std::min<int64_t>(*asked, 1000);
    }
    nlohmann::ordered_json shares = nlohmann::ordered_json::array();
    for (const auto& share : context.shares.list(*account, static_cast<size_t>(limit)))
      shares.push_back(share_json(context, share));
    // Taken before the list is moved into the reply, since its size afterwards could not be relied
    // on.
    const size_t count = shares.size();
    send_json(res, 200, nlohmann::ordered_json{{"shares", std::move(shares)}, {"count", count}});
  });

  router.post("/shares", [&router](const httplib::Request& req, httplib::Response& res) {
    create_share(router.context(), req, res);
  });

  router.patch(R"(/shares/([^/]+))", [&router](const httplib::Request& req, httplib::Response& res) {
    ServiceContext& context = router.context();
    auto account = caller_account(req, res, context);
    if (!account) return;
    auto id = share_id(req);
    if (!id) return send_detail(res, 404, "Share not found");
    auto body = json_body(req, res);
    if (!body) return;
    // The body is passed on whole, so the shares store decides which fields may change and what
    // they may hold.
    auto share = context.shares.update(*account, *id, *body);
    if (!share) return send_failure(res, share.error());
    send_json(res, 200, nlohmann::ordered_json{{"share", share_json(context, *share)}});
  });

  router.del(R"(/shares/([^/]+))", [&router](const httplib::Request& req, httplib::Response& res) {
    ServiceContext& context = router.context();
    auto account = caller_account(req, res, context);
    if (!account) return;
    auto id = share_id(req);
    if (!id) return send_detail(res, 404, "Share not found");
    // The account goes along with the id, so the store has what it needs to tell whose share is
    // meant.
    if (auto removed = context.shares.remove(*account, *id); !removed) return send_failure(res, removed.error());
    send_json(res, 200, nlohmann::json{{"ok", true}});
  });
}

}  // namespace vt::devservice
