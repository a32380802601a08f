// Route registration for one listener of the development service. Every request is logged for
// the control API and may be answered or shaped by a scripted rule before or after its handler.
#pragma once

#include <httplib.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "devservice/content_store.h"
#include "devservice/control.h"
#include "devservice/device_logins.h"
#include "devservice/file_store.h"
#include "devservice/share_store.h"
#include "devservice/state.h"
#include "devservice/upload_sessions.h"

namespace vt::devservice {

struct ServiceContext {
  State& state;
  Control& control;
  DeviceLogins& device_logins;
  FileStore& files;
  ContentStore& content;
  UploadSessions& sessions;
  ShareStore& shares;
  const Clock& clock;
  // The https origin of the site listener (confirmation pages), known once it listens.
  std::string site_base;
  // This service's own API origin, known once it listens (share links, its CDN path).
  std::string api_base;
  // The public CDN base that links carry, and the path under which the API listener serves it.
  std::string cdn_base;
  std::string cdn_path;
  // The secret that signs temporary links.
  std::string signing_key;
  // Opens or closes the direct upload host's listener (closed, it refuses connections).
  std::function<Status(bool open)> set_upload_host_open;

  // The bases a file address may start with: the public CDN base, and this service's own.
  std::vector<std::string> cdn_bases() const { return {cdn_base, api_base + cdn_path}; }
  int64_t now_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.wall_now().time_since_epoch()).count();
  }
};

class Router {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  // For bodies that are read as they arrive (uploads): the handler reads through the reader.
  using StreamHandler = std::function<void(const httplib::Request&, httplib::Response&, const httplib::ContentReader&)>;

  // Bodies of plain routes are read whole, up to this size.
  static constexpr size_t kBodyLimit = 16 * 1024 * 1024;

  Router(httplib::Server& server, std::string listener, ServiceContext& context)
      : server_(server), listener_(std::move(listener)), context_(context) {}

  void get(const std::string& pattern, Handler handler);
  void post(const std::string& pattern, Handler handler);
  void put(const std::string& pattern, Handler handler);
  void patch(const std::string& pattern, Handler handler);
  void del(const std::string& pattern, Handler handler);
  void post_stream(const std::string& pattern, StreamHandler handler);
  void put_stream(const std::string& pattern, StreamHandler handler);
  // Answers every request no route took with 404; register it after all routes.
  void not_found_for_the_rest();

  ServiceContext& context() { return context_; }

 private:
  void with_body(const std::string& method, const std::string& pattern, Handler handler);
  void serve(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader,
             const Handler* plain, const StreamHandler* stream);

  httplib::Server& server_;
  std::string listener_;
  ServiceContext& context_;
};

void send_json(httplib::Response& res, int status, const nlohmann::json& body);
void send_json(httplib::Response& res, int status, const nlohmann::ordered_json& body);
void send_detail(httplib::Response& res, int status, const std::string& detail);
// Answers with the failure's status (`code`, 500 when it has none) and its message as detail.
void send_failure(httplib::Response& res, const Failure& failure);

// The live key in X-API-Key, or nothing after answering 401.
std::optional<KeyRecord> require_key(const httplib::Request& req, httplib::Response& res, State& state);

// Route areas; each lives in its own routes_*.cpp.
void add_account_routes(Router& router);
void add_meta_routes(Router& router);
void add_auth_routes(Router& router);
void add_site_routes(Router& router);
void add_sync_routes(Router& router);
void add_upload_routes(Router& router);
void add_change_routes(Router& router);
void add_trash_routes(Router& router);
void add_share_routes(Router& router);
void add_version_routes(Router& router);
void add_public_routes(Router& router);
void add_control_routes(httplib::Server& server, ServiceContext& context);
void add_control_file_routes(httplib::Server& server, ServiceContext& context);

}  // namespace vt::devservice
