// The HTTP client of the page commands that the user waits on (sign-in, device sign-in,
// status, quota, sign-out). Each call builds its own client bound to one API base and one
// credential and drops it at the end; nothing is shared or cached between calls.
//
// It sends through the same transport as the blocking client (api_transport.h), with the
// same redirect, scheme and header rules; what differs is in its options: a total time-out
// of 20 s per request, no connect time-out of its own, and only the bodies of 200 replies
// are read. A request runs on the runtime thread that runs the command body (see
// desktop/core/app/runtime.h): the command is already off the main thread, so the transfer
// blocks that one runtime thread for at most its total time-out.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "desktop/service/transport/api_transport.h"

namespace vt::service {

// The errors of the asynchronous calls. As failures they carry their translated text and
// these kinds: Network -> FailureKind::Network, BadKey -> FailureKind::Refused (code 401 or
// 403), Status -> FailureKind::Other with the status as code.
struct ApiError {
  enum class Kind { Network, BadKey, Status };
  Kind kind = Kind::Network;
  std::string error;         // Network: the HTTP client's own (English) description
  std::uint16_t status = 0;  // BadKey and Status: the HTTP status
};

// "Нет связи с сервером: {error}", "Ключ не подошёл" or "Сервер ответил кодом {code}",
// translated into the current language and filled in.
std::string api_error_text(const ApiError& error);
Failure api_failure(const ApiError& error);

// Whether a failure of this module is the refusal of a key (HTTP 401 or 403).
bool is_bad_key(const Failure& failure);

// The options of this client: Accept-Language (the current interface language, when it is a
// valid header value), the program's User-Agent, a total time-out of 20 s per request and
// only the bodies of 200 replies read.
HttpClientOptions async_client_options();

// A client built from async_client_options().
HttpClient default_http_client();

struct AsyncApi {
  std::string base;  // every trailing "/" removed
  std::string key;   // sent as X-API-Key, unchanged
  HttpClient client;
};

AsyncApi build_http_client(std::string_view base, std::string_view key);

// Adds X-API-Key with the key unchanged. A key that is not a valid header value marks the
// request as failed: sending it gives a Network failure and nothing goes on the wire.
void with_api_key_async(HttpRequest& request, std::string_view key);

// Sends the request and reads the reply (its body only for status 200); a transfer that
// cannot be built, made or completed (time-out included) is a Network failure carrying the
// transport's description.
Result<HttpReply> send(const HttpClient& client, const HttpRequest& request);

// Command replies keep their members in the order they were built or received.
using Json = nlohmann::ordered_json;

// Compact JSON text in the value's own member order; text that is not UTF-8 is replaced.
std::string json_text(const Json& value);

// Parses a whole reply body as one JSON value (white space around it allowed) and refuses a
// member given twice in any object; the failure is Network with the decode error.
Result<Json> decode_json(std::string_view body);

// Cuts Unicode white space from both ends of a UTF-8 text.
std::string_view trim_space(std::string_view text);

// The server address a user typed, trimmed of white space and trailing "/"; the built-in API
// base when nothing is left.
std::string api_base_url(std::string_view server);

// This device's name: COMPUTERNAME when it holds something besides white space, otherwise
// the host name, otherwise "Windows".
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;
using HostNameLookup = std::function<std::optional<std::string>()>;
std::string computer_name();
std::string computer_name(const EnvironmentLookup& environment, const HostNameLookup& host_name);

// {"device", "platform", "version"}: what the service shows of this device at sign-in.
Json device_info_body();

struct KeyInfo {
  std::string name;
  bool is_admin = false;
};

// Exchanges the client's key for an app token. No token (another status, a reply without an
// app token) is not an error; 401 and 403 are BadKey.
Result<std::optional<std::string>> key_login(const AsyncApi& api);

// Who owns the client's key.
Result<KeyInfo> fetch_key_info(const AsyncApi& api);

// Revokes the client's app token (8 s time-out). Any answer counts as success.
Status api_logout(const AsyncApi& api);

// GET of a path whose 200 reply is any JSON value, passed on unchanged.
Result<Json> fetch_json(const AsyncApi& api, std::string_view path);

// Whether a key is an app token: at least 4 characters and the app-token prefix.
bool is_app_token(std::string_view key);
bool is_service_token(std::string_view key);

}  // namespace vt::service
