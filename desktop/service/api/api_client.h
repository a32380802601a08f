// The blocking client that the engine, the uploads, the file commands and the quick-upload
// features share, and the steps that put the account key and a JSON body on a request.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "desktop/service/transport/api_transport.h"

namespace vt::service {

// The program's settings of the blocking client: its User-Agent, the interface language as
// Accept-Language (read now), a 15 s connect time-out, no overall time-out, and the stall
// limit (a reply that moves less than 1 byte per second for 60 s is given up).
HttpClientOptions api_client_options();

// A client built from api_client_options(). Every api_call builds its own.
std::unique_ptr<HttpClient> api_client();

// Adds X-API-Key with the key as its value. A key holding a control character other than
// tab marks the request as failed, so sending it gives a "builder error" and sends nothing.
void with_api_key(HttpRequest& request, std::string key);
// The same for callers that keep their key (the engine and its uploads).
void with_api_key_engine(HttpRequest& request, std::string_view key);

// Writes the value as compact JSON as the body, labelled "application/json" unless the
// request already names its Content-Type.
void with_json_body(HttpRequest& request, const nlohmann::json& body);

}  // namespace vt::service
