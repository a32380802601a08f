// Sign-in of the desktop client: exchanging a key for an app token, revoking app tokens, and
// the device-code flow that a person confirms on the site.
#include "devservice/router.h"

namespace vt::devservice {
namespace {

using nlohmann::json;

std::string device_name(const httplib::Request& req) {
  // With exceptions turned off, a broken or empty body parses to a discarded value, which is not
  // an object. Sign-in therefore goes on under the fallback name instead of failing.
  json body = json::parse(req.body, nullptr, false);
  if (body.is_object() && body.contains("device") && body["device"].is_string()) return body["device"];
  return "unknown device";
}

}  // namespace

void add_auth_routes(Router& router) {
  router.post("/auth/app/key-login", [&router](const httplib::Request& req, httplib::Response& res) {
    State& state = router.context().state;
    auto key = require_key(req, res, state);
    if (!key) return;
    // A caller that already holds an app token gets null and no further token is issued, so
    // repeating the exchange does not pile up keys.
    if (key->kind == KeyKind::AppToken) return send_json(res, 200, nlohmann::json{{"token", nullptr}});
    // The new token takes over the account and the name of the key presented; that key is not
    // revoked.
    auto token = state.issue_key(key->account_id, key->name, KeyKind::AppToken);
    if (!token) return send_detail(res, 500, token.error().message);
    send_json(res, 200, nlohmann::json{{"token", *token}});
  });

  router.post("/auth/app/logout", [&router](const httplib::Request& req, httplib::Response& res) {
    State& state = router.context().state;
    auto key = require_key(req, res, state);
    if (!key) return;
    // Only app tokens end here. A plain or service key gets the same ok but stays live.
    if (key->kind == KeyKind::AppToken) state.revoke_key(req.get_header_value("X-API-Key"));
    send_json(res, 200, nlohmann::json{{"ok", true}});
  });

  router.post("/auth/app/start", [&router](const httplib::Request& req, httplib::Response& res) {
    ServiceContext& context = router.context();
    DeviceLogin login = context.device_logins.start(device_name(req));
    // Both addresses are built from site_base, which is known only once the site listener is up.
    // The complete one carries the user code in its query, so the person need not type it.
    const std::string page = context.site_base + "/device";
    send_json(res, 200,
              nlohmann::json{{"device_code", login.device_code},
               {"user_code", login.user_code},
               {"verification_uri", page},
               {"verification_uri_complete", page + "?code=" + login.user_code},
               {"interval", DeviceLogins::kIntervalSeconds},
               {"expires_in", DeviceLogins::kLifetimeSeconds}});
  });

  router.post("/auth/app/poll", [&router](const httplib::Request& req, httplib::Response& res) {
    ServiceContext& context = router.context();
    json body = json::parse(req.body, nullptr, false);
    // The order of the tests matters: contains and the lookup run only once the body is known to
    // be an object.
    if (!body.is_object() || !body.contains("device_code") || !body["device_code"].is_string())
      return send_detail(res, 422, "device_code is required");
    auto poll = context.device_logins.poll(body["device_code"]);
    if (!poll) return send_detail(res, 404, "Unknown device code");
    // Any status short of approval is a normal 200 with a null token, so the client reads the
    // status field and not the HTTP code.
    if (poll->status != "approved") return send_json(res, 200, nlohmann::json{{"status", poll->status}, {"token", nullptr}});
    // The account comes from the approved sign-in, since a polling client has no key yet and this
    // route asks for none.
    auto token = context.state.issue_key(poll->account_id, "Varnotek CDN desktop", KeyKind::AppToken);
    if (!token) return send_detail(res, 500, token.error().message);
    send_json(res, 200, nlohmann::json{{"status", "approved"}, {"token", *token}});
  });
}

}  // namespace vt::devservice
