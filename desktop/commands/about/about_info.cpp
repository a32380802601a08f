/*
 * Puts together the about record from the stored settings, the built-in versions and one HTTP
 * request to the stored server. Settings that cannot be read end the call before any request is
 * made. A service or webview version that cannot be had becomes null and the rest of the record
 * still goes out. The caller is blocked until the service answers or the timeout passes.
 */
#include "desktop/commands/about/about_info.h"

#include "base/build_settings.h"
#include "desktop/core/settings/settings.h"
#include "desktop/service/transport/api_transport.h"
#include "webshell/versions.h"

namespace vt::commands {
namespace {

// `version` exactly once, as text: a body that names it twice is no answer either.
std::optional<std::string> version_of(const std::string& body) {
  int seen = 0;
  // A parsed object keeps one value per key, so a repeated key can be seen only while parsing.
  // Depth 1 is the outermost object's keys: in {"inner":{"version":"1"},"version":"2"} only the
  // second counts.
  auto count_versions = [&seen](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    if (event == nlohmann::json::parse_event_t::key && depth == 1 && parsed == "version") ++seen;
    return true;
  };
  // With exceptions off, malformed text comes back as a discarded value, tested next.
  auto json = nlohmann::json::parse(body, count_versions, false);
  if (json.is_discarded() || !json.is_object() || seen != 1) return std::nullopt;
  auto it = json.find("version");
  if (it == json.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::optional<std::string> service_api_version(std::string_view server, std::chrono::milliseconds timeout) {
  std::string base(server);
  while (!base.empty() && base.back() == '/') base.pop_back();
  service::HttpClientOptions options;
  options.default_headers = {{"User-Agent", std::string(build::kUserAgent)}};
  options.total_timeout = timeout;
  options.read_bodies = service::BodyReading::Only200;
  service::HttpClient client(options);
  service::HttpRequest request;
  request.url = base + "/version";
  auto outcome = client.send(request);
  auto* reply = service::reply_of(outcome);
  // A failed connection, a timeout and any other status, 201 included, look the same to the
  // caller.
  if (!reply || reply->status != 200) return std::nullopt;
  return version_of(reply->body);
}

Result<nlohmann::ordered_json> about_info(core::App& app) {
  auto settings = core::load_settings(app.folders);
  if (!settings) return settings.error();
  auto api_version = service_api_version(settings->server);
  auto webview = webshell::webview_version();
  nlohmann::ordered_json info;
  info["version"] = std::string(build::kVersion);
  info["shell"] = webshell::shell_version();
  info["webview"] = webview ? nlohmann::ordered_json(*webview) : nlohmann::ordered_json(nullptr);
  info["arch"] = "x86_64";
  info["server"] = settings->server;
  info["api_version"] = api_version ? nlohmann::ordered_json(*api_version) : nlohmann::ordered_json(nullptr);
  return info;
}

}  // namespace vt::commands
