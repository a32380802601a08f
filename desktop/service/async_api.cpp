/*
 * Runs the service's HTTP calls for one key at a time: an AsyncApi bundles the base address, the
 * key and the client, and a call turns it into a request, sends it over libcurl and decodes the
 * JSON reply. Control passes from api_request() through send() to decode_json(), and problems come
 * back as Failure values whose kind tells a refused key from a network problem. A key that cannot
 * stand in a header only marks the request, so that problem surfaces in send(). Each send() uses a
 * new libcurl handle and blocks its thread until the transfer ends.
 */
#include "desktop/service/async_api.h"

#include <curl/curl.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>

#include "base/build_settings.h"
#include "desktop/core/i18n/i18n.h"

namespace vt::service {
namespace {

constexpr std::chrono::milliseconds kRequestTimeout{20000};
constexpr std::chrono::milliseconds kLogoutTimeout{8000};

// Status 0 stands for no HTTP status, since these failures are not told apart by a reply code.
Failure network(std::string error) { return api_failure(ApiError{ApiError::Kind::Network, std::move(error), 0}); }

// A header value may hold tab, printable ASCII and any byte from 128 on.
bool is_valid_header_value(std::string_view value) {
  // The bytes are read as unsigned so that those from 128 on do not turn negative and fall under
  // the control-character test. A line break (10) is refused, which keeps a value from starting a
  // header line of its own.
  for (unsigned char c : value) {
    if (c == '\t' || c >= 128) continue;
    if (c < 32 || c == 127) return false;
  }
  return true;
}

bool is_valid_utf8(std::string_view text) {
  int32_t pos = 0;
  const auto length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
  while (pos < length) {
    UChar32 c = 0;
    // U8_NEXT moves pos past the sequence it read and sets c below zero when the bytes are
    // ill-formed. It works on int32_t offsets, hence the capped length.
    U8_NEXT(text.data(), pos, length, c);
    if (c < 0) return false;
  }
  return true;
}

}  // namespace

// A byte sequence that is not UTF-8 ends the cut.
std::string_view trim_space(std::string_view text) {
  const auto length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
  int32_t start = 0;
  while (start < length) {
    // The step is taken on a copy, so start stays in front of the first character that is not
    // white space.
    int32_t next = start;
    UChar32 c = 0;
    U8_NEXT(text.data(), next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    start = next;
  }
  int32_t end = length;
  // The backward scan stops at start, so a text of nothing but white space gives an empty view and
  // no character is cut twice.
  while (end > start) {
    int32_t previous = end;
    UChar32 c = 0;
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

// Without this, curl_easy_init() would do the global set-up by itself, which is not thread-safe in
// general; call_once makes concurrent first requests wait for one set-up.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Passed to take_body() as its user pointer. The handle is borrowed, not owned; it is there so
// that the callback can ask for the status.
struct Transfer {
  CURL* handle = nullptr;
  std::string body;
  bool skipped_body = false;  // the status was not 200, so the body was left unread
};

// libcurl calls this once per received piece, so the body grows by appending. Returning fewer
// bytes than were offered makes the transfer end with CURLE_WRITE_ERROR, which send() accepts when
// skipped_body is set.
size_t take_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  long status = 0;
  curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) {
    transfer->skipped_body = true;
    return 0;  // stops the transfer: only a 200 reply is ever read
  }
  transfer->body.append(data, size * count);
  return size * count;
}

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Decode errors share the Network kind, so callers see an unreadable reply just like a lost
// connection and is_bad_key() is false for it.
Failure decode_failure(std::string detail) { return network("error decoding response body: " + std::move(detail)); }

// A missing member and an explicit null both give an empty optional; a value of another type, such
// as 7, is a failure.
Result<std::optional<std::string>> optional_string(const Json& object, const char* member) {
  auto found = object.find(member);
  if (found == object.end() || found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) return decode_failure(std::string("invalid type of `") + member + "`, expected a string");
  return std::optional<std::string>(found->get<std::string>());
}

// A token with another prefix is dropped silently, so key_login() reports it the same way as a
// reply without a token.
std::optional<std::string> app_token_or_none(std::optional<std::string> token) {
  if (token && is_app_token(*token)) return token;
  return std::nullopt;
}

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
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn when a new kind is added.
  return {};
}

// Maps the kinds one to one. is_bad_key() depends on BadKey alone becoming Refused here, and the
// HTTP status travels along as the failure's code.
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

// A language name that cannot stand in a header is left out, so requests go without
// Accept-Language instead of failing.
HttpClient default_http_client() {
  HttpClient client;
  std::string lang = core::current_lang();
  if (is_valid_header_value(lang)) client.default_headers.emplace_back("Accept-Language", lang);
  client.default_headers.emplace_back("User-Agent", std::string(build::kUserAgent));
  client.timeout = kRequestTimeout;
  return client;
}

AsyncApi build_http_client(std::string_view base, std::string_view key) {
  return AsyncApi{without_trailing_slashes(base), std::string(key), default_http_client()};
}

void with_api_key_async(HttpRequest& request, std::string_view key) {
  if (!is_valid_header_value(key)) {
    // The key itself never goes into the description.
    request.invalid = "builder error: invalid value of header X-API-Key";
    return;
  }
  request.headers.emplace_back("X-API-Key", std::string(key));
}

// Headers are the client's defaults followed by the request's own, with no merging of equal names.
// A reply with any status is a success here; judging the status is left to the callers.
Result<HttpReply> send(const HttpClient& client, const HttpRequest& request) {
  // Checked before a handle exists, so a request marked by with_api_key_async() never opens a
  // connection.
  if (request.invalid) return network(*request.invalid);
  init_curl_once();
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) return network("error building the HTTP client");

  Headers headers = client.default_headers;
  headers.insert(headers.end(), request.headers.begin(), request.headers.end());
  if (request.json_body) headers.emplace_back("Content-Type", "application/json");
  else if (request.method == "POST") headers.emplace_back("Content-Type", "");  // no form type on an empty POST
  std::unique_ptr<curl_slist, HeaderListDeleter> list;
  for (const auto& [name, value] : headers) {
    // "Name:" with nothing after it removes a header that libcurl would add by itself.
    std::string line = value.empty() ? name + ":" : name + ": " + value;
    // On failure the append returns null and leaves the old list alone, so the smart pointer still
    // owns and frees it.
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) return network("error building the request headers");
    (void)list.release();
    // The append usually returns the same head pointer it was given. Ownership is released first
    // because reset() on the pointer still held would free the list that was just extended.
    list.reset(grown);
  }

  Transfer transfer;
  transfer.handle = handle.get();
  // Zeroed so that an empty first byte means libcurl wrote no details; the message then falls back
  // to the general text for the code.
  char error_buffer[CURL_ERROR_SIZE] = {};
  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // Keeps libcurl from using signals for its time-outs, which matters when transfers run on
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, take_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  auto timeout = request.timeout.value_or(client.timeout);
  // A limit of zero or less sets nothing, which leaves libcurl's default of no total time-out.
  if (timeout.count() > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  if (request.method == "POST") {
    // libcurl does not copy POSTFIELDS, so the text must live until the transfer is over; that is
    // why the transfer runs inside this block. An empty body is still set explicitly with size 0,
    // otherwise libcurl would try to read the POST data from its read callback.
    const std::string& body = request.json_body ? *request.json_body : std::string();
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    CURLcode code = curl_easy_perform(h);
    // The write error that take_body() provokes on purpose for a status such as 401 is not a
    // failure: the status is known and is all the caller needs.
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && transfer.skipped_body))
      return network(error_buffer[0] ? std::string(error_buffer) : curl_easy_strerror(code));
  } else {
    if (request.method != "GET") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && transfer.skipped_body))
      return network(error_buffer[0] ? std::string(error_buffer) : curl_easy_strerror(code));
  }
  HttpReply reply;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
  if (reply.status == 200) reply.body = std::move(transfer.body);
  return reply;
}

// Each open object has its own set of names, so {"a":{"x":1},"x":2} passes, while
// {"name":"a","name":"b"} is refused. The callback is needed because the finished value no longer
// shows the repeat.
Result<Json> decode_json(std::string_view body) {
  // Per open object, the members seen so far; a repeat is remembered and refused below.
  std::vector<std::set<std::string>> seen;
  std::optional<std::string> duplicate;
  auto watch = [&](int, Json::parse_event_t event, Json& parsed) {
    using Event = Json::parse_event_t;
    if (event == Event::object_start) seen.emplace_back();
    else if (event == Event::object_end && !seen.empty()) seen.pop_back();
    else if (event == Event::key && !seen.empty() && !seen.back().insert(parsed.get<std::string>()).second &&
             !duplicate)
      duplicate = parsed.get<std::string>();
    return true;
  };
  try {
    Json value = Json::parse(body, watch);
    // Looked at only after the whole text has parsed, so a syntax error further on is reported in
    // place of the repeat.
    if (duplicate) return decode_failure("duplicate field `" + *duplicate + "`");
    return value;
  } catch (const Json::exception& e) {
    return decode_failure(e.what());
  }
}

// White space goes first because it can hide the slashes: " / " becomes "/" and then nothing,
// which selects the built-in base.
std::string api_base_url(std::string_view server) {
  std::string base = without_trailing_slashes(trim_space(server));
  if (base.empty()) return std::string(build::kApiBase);
  return base;
}

// Trimming only decides whether a name is usable; the name is returned as found, so "DESK-7 "
// keeps its space.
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
        // getenv() needs a terminated string, which a string_view does not promise, hence the
        // copy.
        const char* value = std::getenv(std::string(name).c_str());
        if (!value) return std::nullopt;
        return std::string(value);
      },
      []() -> std::optional<std::string> {
        char name[HOST_NAME_MAX + 1] = {};
        // The last byte is held back and stays zero, so the name is terminated even if
        // gethostname() cuts it short.
        if (gethostname(name, sizeof name - 1) != 0) return std::nullopt;
        return std::string(name);
      });
}

Json device_info_body() {
  return {{"device", computer_name()}, {"platform", "Windows"}, {"version", std::string(build::kVersion)}};
}

bool is_app_token(std::string_view key) { return key.starts_with(build::kAppTokenPrefix); }
bool is_service_token(std::string_view key) { return key.starts_with(build::kServiceTokenPrefix); }

Result<std::optional<std::string>> key_login(const AsyncApi& api) {
  HttpRequest request = api_request(api, "POST", "/auth/app/key-login");
  // dump() throws on text that is not UTF-8; computer_name() passes over such names before they
  // get here.
  request.json_body = device_info_body().dump();
  auto reply = send(api.client, request);
  if (!reply) return reply.error();
  if (reply->status == 401 || reply->status == 403)
    return api_failure(ApiError{ApiError::Kind::BadKey, {}, static_cast<std::uint16_t>(reply->status)});
  // Not being offered a token is a normal outcome, so other statuses, even 500, give an empty
  // optional rather than a failure.
  if (reply->status != 200) return std::optional<std::string>();
  auto value = decode_json(reply->body);
  if (!value) return value.error();
  if (!value->is_object()) return decode_failure("invalid type: expected an object");
  auto token = optional_string(*value, "token");
  if (!token) return token.error();
  return app_token_or_none(std::move(*token));
}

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
  KeyInfo info{name->get<std::string>(), false};
  // The member may be missing, which leaves false, but a null is refused because it is not a
  // boolean.
  if (auto admin = key->find("is_admin"); admin != key->end()) {
    if (!admin->is_boolean()) return decode_failure("invalid type of `is_admin`, expected a boolean");
    info.is_admin = admin->get<bool>();
  }
  return info;
}

// The status is ignored on purpose: only a transfer that did not complete is a failure.
Status api_logout(const AsyncApi& api) {
  HttpRequest request = api_request(api, "POST", "/auth/app/logout");
  request.timeout = kLogoutTimeout;
  auto reply = send(api.client, request);
  if (!reply) return reply.error();
  return ok();
}

// The root may be any JSON type, so callers must check the shape before looking up members.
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
