// Route registration for one listener of the development service. Every request is logged for
// the control API and may be answered by a scripted rule before its normal handler runs.
#pragma once

#include <httplib.h>

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "devservice/control.h"
#include "devservice/device_logins.h"
#include "devservice/state.h"

namespace vt::devservice {

struct ServiceContext {
  State& state;
  Control& control;
  DeviceLogins& device_logins;
  // The https origin of the site listener (confirmation pages), known once it listens.
  std::string site_base;
  // Opens or closes the direct upload host's listener (closed, it refuses connections).
  std::function<Status(bool open)> set_upload_host_open;
};

class Router {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  Router(httplib::Server& server, std::string listener, ServiceContext& context)
      : server_(server), listener_(std::move(listener)), context_(context) {}

  void get(const std::string& pattern, Handler handler);
  void post(const std::string& pattern, Handler handler);
  void put(const std::string& pattern, Handler handler);
  void patch(const std::string& pattern, Handler handler);
  void del(const std::string& pattern, Handler handler);
  // Answers every request no route took with 404; register it after all routes.
  void not_found_for_the_rest();

  ServiceContext& context() { return context_; }

 private:
  Handler wrap(Handler handler);

  httplib::Server& server_;
  std::string listener_;
  ServiceContext& context_;
};

void send_json(httplib::Response& res, int status, const nlohmann::json& body);
void send_detail(httplib::Response& res, int status, const std::string& detail);

// The live key in X-API-Key, or nothing after answering 401.
std::optional<KeyRecord> require_key(const httplib::Request& req, httplib::Response& res, State& state);

// Route areas; each lives in its own routes_*.cpp.
void add_account_routes(Router& router);
void add_meta_routes(Router& router);
void add_auth_routes(Router& router);
void add_site_routes(Router& router);
void add_control_routes(httplib::Server& server, ServiceContext& context);

}  // namespace vt::devservice
