#include "desktop/service/api/api_client.h"

#include "base/build_settings.h"
#include "desktop/core/i18n/i18n.h"

namespace vt::service {

HttpClientOptions api_client_options() {
  HttpClientOptions options;
  options.default_headers.emplace_back("User-Agent", std::string(build::kUserAgent));
  std::string lang = core::current_lang();
  if (is_valid_header_value(lang)) options.default_headers.emplace_back("Accept-Language", std::move(lang));
  options.connect_timeout = std::chrono::seconds(15);
  // No overall time-out: an upload or download takes as long as it needs. A peer that stops
  // answering is caught by the stall limit instead, so quit and account switches never hang.
  options.total_timeout = std::chrono::seconds(0);
  options.stall_min_bytes_per_second = 1;
  options.stall_time = std::chrono::seconds(60);
  return options;
}

std::unique_ptr<HttpClient> api_client() { return std::make_unique<HttpClient>(api_client_options()); }

void with_api_key_engine(HttpRequest& request, std::string_view key) { with_api_key_header(request, key); }

void with_api_key(HttpRequest& request, std::string key) { with_api_key_header(request, key); }

void with_json_body(HttpRequest& request, const nlohmann::json& body) {
  with_json_text(request, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace vt::service
