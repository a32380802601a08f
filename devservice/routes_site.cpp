// The site's confirmation page, where a person types the user code shown by the desktop
// client and approves or denies the sign-in. In this stand-in the demo account approves.
#include "devservice/router.h"

namespace vt::devservice {
namespace {

// Shows an HTML form for a sign-in code and passes the person's decision to the pending device
// logins. GET fills the form from the query, and POST approves or denies the code and shows the
// page again with the outcome. Text from the request enters the page only through this escaping,
// which works character by character, so the "&" of an inserted "&lt;" is not escaped a second
// time.
std::string escape_html(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// The code stands inside a double-quoted attribute, so escaping the quotes matters as much as the
// angle brackets. Both buttons share the name "decision", and the one pressed supplies its value.
std::string page(const std::string& code, const std::string& message) {
  return "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Varnotek CDN sign-in</title>"
         "</head><body><h1>Sign in to Varnotek CDN</h1>"
         "<p>" + escape_html(message) + "</p>"
         "<form method=\"post\" action=\"/device\">"
         "<label>Code <input name=\"user_code\" value=\"" + escape_html(code) + "\" autocomplete=\"off\"></label> "
         "<button name=\"decision\" value=\"approve\">Approve</button> "
         "<button name=\"decision\" value=\"deny\">Deny</button></form></body></html>";
}

}  // namespace

void add_site_routes(Router& router) {
  router.get("/device", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(page(req.get_param_value("code"), "Type the code that the desktop application shows."),
                    "text/html; charset=utf-8");
  });

  router.post("/device", [&router](const httplib::Request& req, httplib::Response& res) {
    ServiceContext& context = router.context();
    const std::string code = req.get_param_value("user_code");
    // Any other value, or none, counts as a denial.
    const bool approve = req.get_param_value("decision") == "approve";
    bool done = approve ? context.device_logins.approve(code, context.state.demo_account().id)
                        : context.device_logins.deny(code);
    // The typed code is put back into the form so that it can be corrected; after success the
    // field is left empty.
    if (!done) {
      res.status = 404;
      res.set_content(page(code, "This code is unknown or has expired."), "text/html; charset=utf-8");
      return;
    }
    res.set_content(page("", approve ? "Approved: go back to the desktop application." : "Sign-in denied."),
                    "text/html; charset=utf-8");
  });
}

}  // namespace vt::devservice
