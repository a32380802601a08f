// Who a key belongs to, and the account's usage and limits.
#include "devservice/router.h"

namespace vt::devservice {

void add_account_routes(Router& router) {
  router.get("/api-key/me", [&router](const httplib::Request& req, httplib::Response& res) {
    State& state = router.context().state;
    auto key = require_key(req, res, state);
    if (!key) return;
    auto account = state.account(key->account_id);
    send_json(res, 200,
              {{"key", {{"name", key->name}, {"is_admin", key->is_admin}}},
               {"user", {{"id", key->account_id}, {"name", account ? account->name : ""},
                         {"email", account ? account->email : ""}}}});
  });

  router.get("/quota", [&router](const httplib::Request& req, httplib::Response& res) {
    State& state = router.context().state;
    auto key = require_key(req, res, state);
    if (!key) return;
    auto account = state.account(key->account_id);
    if (!account) return send_detail(res, 404, "Account not found");
    send_json(res, 200,
              {{"usage",
                {{"total_files", account->total_files},
                 {"total_bytes", account->total_bytes},
                 {"monthly_uploaded_files", account->monthly_uploaded_files},
                 {"monthly_uploaded_bytes", account->monthly_uploaded_bytes}}},
               {"quota",
                {{"max_total_files", account->max_total_files},
                 {"max_total_bytes", account->max_total_bytes},
                 {"max_monthly_upload_files", account->max_monthly_upload_files},
                 {"max_monthly_upload_bytes", account->max_monthly_upload_bytes}}}});
  });
}

}  // namespace vt::devservice
