/*
 * Carries the browser sign-in through two POST requests and keeps it between calls in one
 * mutex-guarded slot. A start decodes the whole reply before it fills the slot, so a failed start
 * leaves an earlier sign-in in place. A poll works on a copy of the slot and asks the base address
 * stored with the device code. A transport, HTTP status or decoding error leaves the slot filled,
 * so the page can poll again; a final status empties it, and an approved one hands the token to
 * finish_sign_in.
 */
#include "desktop/service/sign_in/device_login.h"

#include <algorithm>
#include <mutex>

#include "desktop/core/i18n/i18n.h"
#include "desktop/service/sign_in/sign_in.h"

namespace vt::service {
namespace {

std::mutex DEVICE_LOGIN_LOCK;
std::optional<PendingDeviceLogin> DEVICE_LOGIN;  // guarded by DEVICE_LOGIN_LOCK

// Holds the lock just for the assignment, so the slot is never locked while a request runs.
void replace_pending(std::optional<PendingDeviceLogin> value) {
  std::lock_guard lock(DEVICE_LOGIN_LOCK);
  DEVICE_LOGIN = std::move(value);
}

// Uses the Network kind with status 0, so an unreadable body is reported with the same wording as
// a lost connection.
Failure decode_failure(std::string detail) {
  return api_failure(ApiError{ApiError::Kind::Network, "error decoding response body: " + std::move(detail), 0});
}

Failure status_failure(long status) {
  return api_failure(ApiError{ApiError::Kind::Status, {}, static_cast<std::uint16_t>(status)});
}

struct DeviceStart {
  std::string device_code;
  std::string user_code;
  std::string verification_uri_complete;
  std::uint64_t interval = 0;
  std::uint64_t expires_in = 0;
};

Result<std::string> required_string(const Json& object, const char* member) {
  auto found = object.find(member);
  if (found == object.end()) return decode_failure(std::string("missing field `") + member + "`");
  if (!found->is_string()) return decode_failure(std::string("invalid type of `") + member + "`, expected a string");
  return found->get<std::string>();
}

// Takes a whole number from either integer form of the JSON library: 5 passes, while -1, 5.0 and
// "5" are refused.
Result<std::uint64_t> required_count(const Json& object, const char* member) {
  auto found = object.find(member);
  if (found == object.end()) return decode_failure(std::string("missing field `") + member + "`");
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  if (found->is_number_integer() && found->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(found->get<std::int64_t>());
  return decode_failure(std::string("invalid value of `") + member + "`, expected a non-negative integer");
}

Result<DeviceStart> decode_start(std::string_view body) {
  auto value = decode_json(body);
  if (!value) return value.error();
  if (!value->is_object()) return decode_failure("invalid type: expected an object");
  DeviceStart start;
  auto device_code = required_string(*value, "device_code");
  if (!device_code) return device_code.error();
  auto user_code = required_string(*value, "user_code");
  if (!user_code) return user_code.error();
  // The plain address must be present as a string although its value is not used further; a reply
  // without it fails as a whole.
  auto page = required_string(*value, "verification_uri");
  if (!page) return page.error();
  auto complete = required_string(*value, "verification_uri_complete");
  if (!complete) return complete.error();
  auto interval = required_count(*value, "interval");
  if (!interval) return interval.error();
  auto expires_in = required_count(*value, "expires_in");
  if (!expires_in) return expires_in.error();
  return DeviceStart{*device_code, *user_code, *complete, *interval, *expires_in};
}

struct DevicePoll {
  std::string status;
  std::optional<std::string> token;
};

Result<DevicePoll> decode_poll(std::string_view body) {
  auto value = decode_json(body);
  if (!value) return value.error();
  if (!value->is_object()) return decode_failure("invalid type: expected an object");
  auto status = required_string(*value, "status");
  if (!status) return status.error();
  DevicePoll poll{*status, std::nullopt};
  // An absent token and a null one both leave poll.token empty; another type that is not a string
  // fails the decoding.
  if (auto token = value->find("token"); token != value->end() && !token->is_null()) {
    if (!token->is_string()) return decode_failure("invalid type of `token`, expected a string");
    poll.token = token->get<std::string>();
  }
  return poll;
}

// Attaches no credential, since neither request has an API key to send yet.
HttpRequest auth_request(const std::string& base, std::string_view path, const Json& body) {
  HttpRequest request;
  request.method = "POST";
  request.url = base + std::string(path);
  with_json_text(request, json_text(body));
  return request;
}

}  // namespace

// For example, 0 gives 2, 5 stays 5 and 30 gives 10.
std::uint64_t poll_interval(std::uint64_t offered) { return std::clamp<std::uint64_t>(offered, 2, 10); }

std::optional<PendingDeviceLogin> pending_device_login() {
  std::lock_guard lock(DEVICE_LOGIN_LOCK);
  return DEVICE_LOGIN;
}

Result<Json> device_login_start(core::App& app, std::string_view server) {
  const std::string base = api_base_url(server);
  auto reply = send(default_http_client(), auth_request(base, "/auth/app/start", device_info_body()));
  if (!reply) return reply.error();
  if (reply->status != 200) return status_failure(reply->status);
  auto start = decode_start(reply->body);
  if (!start) return start.error();

  // The normalized base is kept with the code, so later polls go to the server that issued it even
  // if the settings change.
  replace_pending(PendingDeviceLogin{base, start->device_code});

  // Only an https page is handed to the browser; the page still shows any other address.
  if (start->verification_uri_complete.starts_with("https://") && app.shell_open)
    (void)app.shell_open(start->verification_uri_complete);

  return Json{{"user_code", start->user_code},
              {"url", start->verification_uri_complete},
              {"interval", poll_interval(start->interval)},
              {"expires_in", start->expires_in}};
}

Result<Json> device_login_poll(core::App& app) {
  auto pending = pending_device_login();
  if (!pending) return Json("cancelled");

  auto reply = send(default_http_client(),
                    auth_request(pending->base, "/auth/app/poll", Json{{"device_code", pending->device_code}}));
  if (!reply) return reply.error();
  DevicePoll poll;
  // A 404 is taken as expiry without reading the body, and continues to the end, where the slot is
  // emptied.
  if (reply->status == 404) {
    poll.status = "expired";
  } else if (reply->status != 200) {
    return status_failure(reply->status);
  } else {
    auto decoded = decode_poll(reply->body);
    if (!decoded) return decoded.error();
    poll = std::move(*decoded);
  }

  // The comparison is exact: "Pending" with a capital is not matched here and ends the sign-in as
  // an unknown status.
  if (poll.status == "pending") return Json("pending");
  if (poll.status == "approved") {
    // Checked before the slot is emptied, so an approval without a usable token fails but stays
    // pending.
    if (!poll.token || !is_app_token(*poll.token)) return fail(core::tr("Сервер не выдал токен приложения"));
    // Emptied before the completion: if finish_sign_in then fails, that error is returned and the
    // next poll gives "cancelled".
    replace_pending(std::nullopt);
    if (auto finished = finish_sign_in(app, pending->base, *poll.token); !finished) return finished.error();
    return Json("approved");
  }
  // Any remaining status, such as "denied" or "expired", is final and reaches the page unchanged.
  replace_pending(std::nullopt);
  return Json(poll.status);
}

Json device_login_cancel() {
  replace_pending(std::nullopt);
  return nullptr;
}

}  // namespace vt::service
