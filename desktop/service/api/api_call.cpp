#include "desktop/service/api/api_call.h"

#include "desktop/core/i18n/i18n.h"
#include "desktop/service/api/api_client.h"
#include "desktop/sync/session/session.h"

namespace vt::service {
namespace {

// Deeper documents are refused before parsing: writing one back out would recurse once per
// level and a hostile reply could exhaust the stack.
constexpr int kMaxJsonDepth = 128;

bool nests_deeper_than(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

std::string compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// "detail", else "message", written as compact JSON with every quotation mark at either end
// taken off; empty when the reply is not an object or has neither.
std::string status_detail(const nlohmann::json& value) {
  if (!value.is_object()) return {};
  auto member = value.find("detail");
  if (member == value.end()) member = value.find("message");
  if (member == value.end()) return {};
  std::string text = compact(*member);
  size_t start = text.find_first_not_of('"');
  if (start == std::string::npos) return {};
  size_t end = text.find_last_not_of('"');
  return text.substr(start, end - start + 1);
}

Failure no_connection(const HttpError& error) {
  return fail(core::tr("нет связи с сервером: {error}", {{"error", error.description()}}), FailureKind::Network);
}

FailureKind kind_of_status(long status) {
  if (status == 401 || status == 403) return FailureKind::Refused;
  if (status == 404) return FailureKind::NotFound;
  return FailureKind::Other;
}

template <class Json>
Json parsed(std::string_view body) {
  if (nests_deeper_than(body, kMaxJsonDepth)) return nullptr;
  auto value = Json::parse(body, nullptr, false);
  if (value.is_discarded()) return nullptr;
  return value;
}

template <class Json>
Result<Json> call_as(std::string_view method, std::string_view path, const std::optional<nlohmann::json>& body) {
  auto session = sync::current_session();
  if (!session) return fail(core::tr("нет входа"), FailureKind::Unavailable);

  auto client = api_client();
  HttpRequest request;
  request.method = std::string(method);
  request.url = session->base + std::string(path);
  with_api_key(request, std::move(session->key));
  if (body) with_json_body(request, *body);

  HttpOutcome outcome = client->send(request);
  if (const HttpError* error = error_of(outcome)) {
    // A success whose body broke off is not a success: the caller would act on a reply it
    // never saw. An error status keeps its code; its detail is simply lost.
    if (error->kind != HttpErrorKind::Body || (error->status >= 200 && error->status <= 299))
      return no_connection(*error);
    return fail(core::tr("сервер ответил кодом {code} {detail}",
                         {{"code", std::to_string(error->status)}, {"detail", ""}}),
                kind_of_status(error->status), error->status);
  }
  const HttpReply& reply = std::get<HttpReply>(outcome);
  if (reply.status >= 200 && reply.status <= 299) return parsed<Json>(reply.body);
  return fail(core::tr("сервер ответил кодом {code} {detail}",
                       {{"code", std::to_string(reply.status)}, {"detail", status_detail(parsed<nlohmann::json>(reply.body))}}),
              kind_of_status(reply.status), reply.status);
}

}  // namespace

nlohmann::json reply_json(std::string_view body) { return parsed<nlohmann::json>(body); }

nlohmann::ordered_json reply_json_ordered(std::string_view body) { return parsed<nlohmann::ordered_json>(body); }

Result<nlohmann::json> api_call(std::string_view method, std::string_view path,
                                const std::optional<nlohmann::json>& body) {
  return call_as<nlohmann::json>(method, path, body);
}

Result<nlohmann::ordered_json> api_call_ordered(std::string_view method, std::string_view path,
                                                const std::optional<nlohmann::json>& body) {
  return call_as<nlohmann::ordered_json>(method, path, body);
}

}  // namespace vt::service
