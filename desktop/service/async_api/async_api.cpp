/*
 * Carries the service's HTTP calls over the shared transport: a call builds a request from an
 * AsyncApi, send() hands it to the client, and the reply's status is judged before its JSON is
 * decoded. Failures of the transport, the status and the decoding all pass through api_failure(),
 * which gives them a translated message and a kind. This code sets the client's options and
 * interprets the results, while connections and header rules belong to the transport. The calls
 * are blocking and keep no state between them, so a key lives only as long as its AsyncApi.
 */
#include "desktop/service/async_api/async_api.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <set>

#include "base/build_settings.h"
#include "desktop/core/i18n/i18n.h"

namespace vt::service {
namespace {

constexpr std::chrono::milliseconds kRequestTimeout{20000};
constexpr std::chrono::milliseconds kLogoutTimeout{8000};

Failure network(std::string error) { return api_failure(ApiError{ApiError::Kind::Network, std::move(error), 0}); }

// Reads one code point at a time; a truncated or stray sequence gives a negative c and ends the
// check. An empty text is valid.
bool is_valid_utf8(std::string_view text) {
  int32_t pos = 0;
  const auto length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
  while (pos < length) {
    UChar32 c = 0;
    U8_NEXT(text.data(), pos, length, c);
    if (c < 0) return false;
  }
  return true;
}

}  // namespace

// A byte sequence that is not UTF-8 ends the cut.
std::string_view trim_space(std::string_view text) {
  // The ICU macros take int32_t offsets, so the length is capped before the conversion.
  const auto length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
  int32_t start = 0;
  while (start < length) {
    int32_t next = start;
    UChar32 c = 0;
    U8_NEXT(text.data(), next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    start = next;
  }
  int32_t end = length;
  while (end > start) {
    int32_t previous = end;
    UChar32 c = 0;
    // U8_PREV never looks before start, so the backward scan cannot run into what the first loop
    // already cut. A three-byte space such as U+3000 is removed as a whole.
    U8_PREV(text.data(), start, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

namespace {

std::string without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

// The reply did arrive, yet this counts as Network: a caller cannot tell a malformed body from a
// lost connection by the kind, only by the message.
Failure decode_failure(std::string detail) { return network("error decoding response body: " + std::move(detail)); }

// Null and absence are treated alike, so a service may send either to say there is no value; only
// a wrong type fails.
Result<std::optional<std::string>> optional_string(const Json& object, const char* member) {
  auto found = object.find(member);
  if (found == object.end() || found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) return decode_failure(std::string("invalid type of `") + member + "`, expected a string");
  return std::optional<std::string>(found->get<std::string>());
}

std::optional<std::string> app_token_or_none(std::optional<std::string> token) {
  if (token && is_app_token(*token)) return token;
  return std::nullopt;
}

// An invalid key does not stop the building; the request comes back marked and the failure appears
// when it is sent.
HttpRequest api_request(const AsyncApi& api, std::string method, std::string_view path) {
  HttpRequest request;
  request.method = std::move(method);
  request.url = api.base + std::string(path);
  with_api_key_async(request, api.key);
  return request;
}

}  // namespace

std::string api_error_text(const ApiError& error) {
  switch (error.kind) {
    case ApiError::Kind::Network:
      return core::tr("Нет связи с сервером: {error}", {{"error", error.error}});
    case ApiError::Kind::BadKey:
      return core::tr("Ключ не подошёл");
    case ApiError::Kind::Status:
      return core::tr("Сервер ответил кодом {code}", {{"code", std::to_string(error.status)}});
  }
  return {};
}

// Only BadKey yields Refused, which is the one thing is_bad_key() tests. A new kind must be given
// its own case, or it falls to the plain fail() at the end, without a status.
Failure api_failure(const ApiError& error) {
  switch (error.kind) {
    case ApiError::Kind::Network:
      return fail(api_error_text(error), FailureKind::Network);
    case ApiError::Kind::BadKey:
      return fail(api_error_text(error), FailureKind::Refused, error.status);
    case ApiError::Kind::Status:
      return fail(api_error_text(error), FailureKind::Other, error.status);
  }
  return fail(api_error_text(error));
}

bool is_bad_key(const Failure& failure) { return failure.kind == FailureKind::Refused; }

// Built anew for every client, so a change of interface language reaches the next client but not
// one already built.
HttpClientOptions async_client_options() {
  HttpClientOptions options;
  std::string lang = core::current_lang();
  // The check comes before the move, and an unusable language costs only this header, not the
  // request.
  if (is_valid_header_value(lang)) options.default_headers.emplace_back("Accept-Language", std::move(lang));
  options.default_headers.emplace_back("User-Agent", std::string(build::kUserAgent));
  // One limit from connecting to the end of the body; no connect time-out of its own.
  options.total_timeout = kRequestTimeout;
  // The calls here decide on the status alone when it is not 200, so the other bodies are not
  // needed.
  options.read_bodies = BodyReading::Only200;
  return options;
}

HttpClient default_http_client() { return HttpClient(async_client_options()); }

AsyncApi build_http_client(std::string_view base, std::string_view key) {
  return AsyncApi{without_trailing_slashes(base), std::string(key), default_http_client()};
}

void with_api_key_async(HttpRequest& request, std::string_view key) { with_api_key_header(request, key); }

// Turns the transport's two-way outcome into a Result. An HTTP status such as 500 is not an error
// at this level and comes back as a reply.
Result<HttpReply> send(const HttpClient& client, const HttpRequest& request) {
  HttpOutcome outcome = client.send(request);
  if (const HttpError* error = error_of(outcome)) return network(error->description());
  // std::get would throw on the other alternative, so the error test has to come first.
  return std::get<HttpReply>(std::move(outcome));
}

// The replace handler puts U+FFFD in place of ill-formed bytes, where the default handler would
// throw. The indent of -1 keeps the text on one line, and false leaves non-ASCII letters
// unescaped.
std::string json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

Result<Json> decode_json(std::string_view body) {
  // Per open object, the members seen so far; a repeat is remembered and refused below.
  std::vector<std::set<std::string>> seen;
  std::optional<std::string> duplicate;
  // Array brackets and plain values pass through untouched; only object starts, object ends and
  // keys move the stack. Two objects in one array each get a fresh set, so [{"a":1},{"a":2}] is
  // accepted.
  auto watch = [&](int, Json::parse_event_t event, Json& parsed) {
    using Event = Json::parse_event_t;
    if (event == Event::object_start) seen.emplace_back();
    else if (event == Event::object_end && !seen.empty()) seen.pop_back();
    else if (event == Event::key && !seen.empty() && !seen.back().insert(parsed.get<std::string>()).second &&
             !duplicate)
      duplicate = parsed.get<std::string>();
    // Returning false would drop the element from the result, so the callback only watches.
    return true;
  };
  // The parser reports errors by throwing, also for an empty body or text after the value; the
  // exceptions are turned into failures here and go no further.
  try {
    Json value = Json::parse(body, watch);
    if (duplicate) return decode_failure("duplicate field `" + *duplicate + "`");
    return value;
  } catch (const Json::exception& e) {
    return decode_failure(e.what());
  }
}

std::string api_base_url(std::string_view server) {
  std::string base = without_trailing_slashes(trim_space(server));
  // Also covers input that was only slashes or spaces, not just an empty field.
  if (base.empty()) return std::string(build::kApiBase);
  return base;
}

// The lookups are parameters so that the choice can be exercised without touching the real
// environment. The host name is asked for only when the variable is unusable.
std::string computer_name(const EnvironmentLookup& environment, const HostNameLookup& host_name) {
  auto usable = [](const std::optional<std::string>& name) {
    return name && is_valid_utf8(*name) && !trim_space(*name).empty();
  };
  if (auto name = environment("COMPUTERNAME"); usable(name)) return *name;
  if (auto name = host_name(); usable(name)) return *name;
  return "Windows";
}

std::string computer_name() {
  return computer_name(
      [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (!value) return std::nullopt;
        return std::string(value);
      },
      []() -> std::optional<std::string> {
        char name[HOST_NAME_MAX + 1] = {};
        // Passing one byte less than the buffer holds keeps a zero at the end, whatever
        // gethostname() does with a long name.
        if (gethostname(name, sizeof name - 1) != 0) return std::nullopt;
        return std::string(name);
      });
}

Json device_info_body() {
  return {{"device", computer_name()}, {"platform", "Windows"}, {"version", std::string(build::kVersion)}};
}

bool is_app_token(std::string_view key) { return key.starts_with(build::kAppTokenPrefix); }
bool is_service_token(std::string_view key) { return key.starts_with(build::kServiceTokenPrefix); }

// Three outcomes: a failure, of the BadKey kind for 401 and 403; success without a token; and
// success with one. Callers must test the inner optional after the Result.
Result<std::optional<std::string>> key_login(const AsyncApi& api) {
  HttpRequest request = api_request(api, "POST", "/auth/app/key-login");
  with_json_text(request, json_text(device_info_body()));
  auto reply = send(api.client, request);
  if (!reply) return reply.error();
  if (reply->status == 401 || reply->status == 403)
    return api_failure(ApiError{ApiError::Kind::BadKey, {}, static_cast<std::uint16_t>(reply->status)});
  if (reply->status != 200) return std::optional<std::string>();
  auto value = decode_json(reply->body);
  if (!value) return value.error();
  // find() by name makes sense only on an object, so a root such as [] or 5 is refused first.
  if (!value->is_object()) return decode_failure("invalid type: expected an object");
  auto token = optional_string(*value, "token");
  if (!token) return token.error();
  return app_token_or_none(std::move(*token));
}

// Unlike key_login(), a status other than 200 is a failure here, so 204 gives a Status error with
// code 204. Unknown extra members are ignored.
Result<KeyInfo> fetch_key_info(const AsyncApi& api) {
  auto reply = send(api.client, api_request(api, "GET", "/api-key/me"));
  if (!reply) return reply.error();
  if (reply->status == 401 || reply->status == 403)
    return api_failure(ApiError{ApiError::Kind::BadKey, {}, static_cast<std::uint16_t>(reply->status)});
  if (reply->status != 200)
    return api_failure(ApiError{ApiError::Kind::Status, {}, static_cast<std::uint16_t>(reply->status)});
  auto value = decode_json(reply->body);
  if (!value) return value.error();
  if (!value->is_object()) return decode_failure("invalid type: expected an object");
  auto key = value->find("key");
  if (key == value->end()) return decode_failure("missing field `key`");
  if (!key->is_object()) return decode_failure("invalid type of `key`, expected an object");
  auto name = key->find("name");
  if (name == key->end()) return decode_failure("missing field `name`");
  if (!name->is_string()) return decode_failure("invalid type of `name`, expected a string");
  // Starts without admin rights; only an explicit true in the reply grants them.
  KeyInfo info{name->get<std::string>(), false};
  if (auto admin = key->find("is_admin"); admin != key->end()) {
    if (!admin->is_boolean()) return decode_failure("invalid type of `is_admin`, expected a boolean");
    info.is_admin = admin->get<bool>();
  }
  return info;
}

Status api_logout(const AsyncApi& api) {
  HttpRequest request = api_request(api, "POST", "/auth/app/logout");
  // Replaces the client's 20 s limit for this request alone, so signing out does not wait as long
  // on a slow service.
  request.timeout = kLogoutTimeout;
  auto reply = send(api.client, request);
  if (!reply) return reply.error();
  return ok();
}

// The path is appended to the base as it is, so it must start with "/" and already be encoded.
Result<Json> fetch_json(const AsyncApi& api, std::string_view path) {
  auto reply = send(api.client, api_request(api, "GET", path));
  if (!reply) return reply.error();
  if (reply->status == 401 || reply->status == 403)
    return api_failure(ApiError{ApiError::Kind::BadKey, {}, static_cast<std::uint16_t>(reply->status)});
  if (reply->status != 200)
    return api_failure(ApiError{ApiError::Kind::Status, {}, static_cast<std::uint16_t>(reply->status)});
  return decode_json(reply->body);
}

}  // namespace vt::service
