// Who a key belongs to, and the account's usage, limits and what is left of them.
#include "devservice/quota.h"
#include "devservice/router.h"

namespace vt::devservice {

void add_account_routes(Router& router) {
  router.get("/api-key/me", [&router](const httplib::Request& req, httplib::Response& res) {
    State& state = router.context().state;
    auto key = require_key(req, res, state);
    if (!key) return;
    auto account = state.account(key->account_id);
    // Tolerates a key whose account cannot be found: the reply still carries the account id, with
    // name and email left empty.
    send_json(res, 200,
              nlohmann::json{{"key", {{"name", key->name}, {"is_admin", key->is_admin}}},
                             {"user", {{"id", key->account_id}, {"name", account ? account->name : ""},
                                       {"email", account ? account->email : ""}}}});
  });

  router.get("/quota", [&router](const httplib::Request& req, httplib::Response& res) {
    ServiceContext& context = router.context();
    auto key = require_key(req, res, context.state);
    if (!key) return;
    auto account = context.state.account(key->account_id);
    // Unlike the route above, this one cannot answer without the account, because the limits and
    // monthly counters come from it.
    if (!account) return send_detail(res, 404, "Account not found");
    // The month comes from the service's own clock, not the system's, so the monthly figures
    // follow whatever time that clock gives. Stored usage is asked of the file store and passed in
    // beside the account.
    const std::string month = month_of(context.clock.wall_now());
    send_json(res, 200, quota_json(quota_figures(*account, context.files.usage(account->id), month)));
  });
}

}  // namespace vt::devservice
