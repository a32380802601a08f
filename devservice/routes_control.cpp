// The control API: how tests script failures, issue keys, set an account's figures and read
// the request log. It listens on its own loopback port, apart from the service's API.
#include "devservice/router.h"

namespace vt::devservice {
namespace {

using nlohmann::json;

// An empty body counts as {}, so callers can leave it out and get the defaults of every field.
// Only text that does not parse is answered with 400, and the caller must then return.
std::optional<json> parse_body(const httplib::Request& req, httplib::Response& res) {
  json body = json::parse(req.body.empty() ? std::string("{}") : req.body, nullptr, false);
  if (body.is_discarded()) {
    send_detail(res, 400, "body is not JSON");
    return std::nullopt;
  }
  return body;
}

// Any other name, including the default "plain", gives a plain key; a misspelt kind is not
// reported.
KeyKind kind_of(const std::string& name) {
  if (name == "app") return KeyKind::AppToken;
  if (name == "service") return KeyKind::ServiceToken;
  return KeyKind::Plain;
}

}  // namespace

// These routes go straight onto the server and not through a Router, so control calls neither
// appear in the request log nor use up rules, and the library has already read their bodies into
// req.body.
void add_control_routes(httplib::Server& server, ServiceContext& context) {
  server.Get("/health", [](const httplib::Request&, httplib::Response& res) { send_json(res, 200, nlohmann::json{{"ok", true}}); });

  server.Post("/rules", [&context](const httplib::Request& req, httplib::Response& res) {
    auto body = parse_body(req, res);
    if (!body) return;
    std::vector<Rule> rules;
    std::string error;
    // A single rule object is wrapped in an array, so {...} and [{...}] are handled alike.
    for (const auto& item : body->is_array() ? *body : json::array({*body})) {
      auto rule = rule_from_json(item, error);
      // Every rule is parsed before the first is added. If the third of three is bad, none takes
      // effect.
      if (!rule) return send_detail(res, 422, error);
      rules.push_back(std::move(*rule));
    }
    for (auto& rule : rules) context.control.add_rule(std::move(rule));
    send_json(res, 200, json{{"ok", true}});
  });
  server.Delete("/rules", [&context](const httplib::Request&, httplib::Response& res) {
    context.control.clear_rules();
    send_json(res, 200, nlohmann::json{{"ok", true}});
  });

  server.Get("/requests", [&context](const httplib::Request&, httplib::Response& res) {
    json list = json::array();
    // The keys in this list are digests, because the router replaced them before the entry was
    // logged.
    for (const auto& request : context.control.requests()) list.push_back(to_json(request));
    send_json(res, 200, list);
  });
  server.Delete("/requests", [&context](const httplib::Request&, httplib::Response& res) {
    context.control.clear_requests();
    send_json(res, 200, nlohmann::json{{"ok", true}});
  });

  server.Post("/keys", [&context](const httplib::Request& req, httplib::Response& res) {
    auto body = parse_body(req, res);
    if (!body) return;
    // Without an account the key goes to the demo account, so the simplest call needs no body at
    // all.
    std::string account = body->value("account", context.state.demo_account().id);
    auto key = context.state.issue_key(account, body->value("name", "Test key"), kind_of(body->value("kind", "plain")));
    if (!key) return send_detail(res, 400, key.error().message);
    send_json(res, 200, json{{"key", *key}});
  });

  // Revokes a key as the account's owner would on the site.
  server.Post("/keys/revoke", [&context](const httplib::Request& req, httplib::Response& res) {
    auto body = parse_body(req, res);
    if (!body) return;
    auto key = body->find("key");
    // An absent key, a null and a number all end here, before get could throw on the wrong type.
    if (key == body->end() || !key->is_string()) return send_detail(res, 422, "key is required");
    if (!context.state.revoke_key(key->get<std::string>())) return send_detail(res, 404, "no live key like that");
    send_json(res, 200, json{{"ok", true}});
  });

  server.Post("/accounts", [&context](const httplib::Request& req, httplib::Response& res) {
    auto body = parse_body(req, res);
    if (!body) return;
    Account account;
    account.id = body->value("id", "");
    // Name and email fall back to values made from the id: "ann" alone gives the name "ann" and
    // the email "ann@localhost".
    account.name = body->value("name", account.id);
    account.email = body->value("email", account.id + "@localhost");
    if (auto made = context.state.create_account(account); !made) return send_failure(res, made.error());
    send_json(res, 200, nlohmann::json{{"ok", true}});
  });

  server.Post("/accounts/update", [&context](const httplib::Request& req, httplib::Response& res) {
    auto body = parse_body(req, res);
    if (!body) return;
    auto account = context.state.account(body->value("id", context.state.demo_account().id));
    if (!account) return send_detail(res, 404, "no such account");
    // The field's present value is the default, so a name missing from the body leaves the figure
    // alone.
    auto set = [&](const char* name, long long& field) { field = body->value(name, field); };
    // Stored usage follows the files unless a test sets it; null lets it follow them again.
    auto set_usage = [&](const char* name, std::optional<long long>& field) {
      // Three cases: an absent name keeps the field, null clears it, and a number sets it. A 0 is
      // a real setting that pins usage at zero, which is why null has to be told apart from it.
      if (auto value = body->find(name); value != body->end())
        field = value->is_null() ? std::nullopt : std::optional<long long>(value->get<long long>());
    };
    set_usage("total_files", account->total_files);
    set_usage("total_bytes", account->total_bytes);
    set("monthly_uploaded_files", account->monthly_uploaded_files);
    set("monthly_uploaded_bytes", account->monthly_uploaded_bytes);
    set("max_total_files", account->max_total_files);
    set("max_total_bytes", account->max_total_bytes);
    set("max_monthly_upload_files", account->max_monthly_upload_files);
    set("max_monthly_upload_bytes", account->max_monthly_upload_bytes);
    account->name = body->value("name", account->name);
    // The edits above reach the state through this call, so it must come after all of them.
    context.state.update_account(*account);
    send_json(res, 200, nlohmann::json{{"ok", true}});
  });

  // Plays the person on the confirmation page, or lets the codes run out.
  server.Post("/device/(approve|deny|expire)", [&context](const httplib::Request& req, httplib::Response& res) {
    auto body = parse_body(req, res);
    if (!body) return;
    const std::string code = body->value("user_code", "");
    // The route's pattern admits only three words, so the last branch below can take expire for
    // granted. The account field matters only for approve and defaults to the demo account.
    const std::string action = req.matches[1];
    bool done = action == "approve" ? context.device_logins.approve(code, body->value("account", context.state.demo_account().id))
              : action == "deny"    ? context.device_logins.deny(code)
                                    : context.device_logins.expire(code);
    if (!done) return send_detail(res, 404, "no pending sign-in with that code");
    send_json(res, 200, nlohmann::json{{"ok", true}});
  });

  server.Post("/upload-host/(open|close)", [&context](const httplib::Request& req, httplib::Response& res) {
    // The pattern allows only open or close, so anything but "open" means close. The callback must
    // be set in the context by then, as calling an empty std::function throws.
    auto done = context.set_upload_host_open(req.matches[1] == "open");
    if (!done) return send_detail(res, 500, done.error().message);
    send_json(res, 200, nlohmann::json{{"ok", true}});
  });
}

}  // namespace vt::devservice
