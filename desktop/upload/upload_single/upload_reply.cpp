/*
 * Turns the service's HTTP replies to an upload into results, conflicts and user-visible texts.
 * The caller chooses the function that suits the status: only upload_error_text looks at the
 * status itself, the other reply functions read just the body. Bodies go through parse_json, so
 * malformed JSON becomes an ordinary branch instead of an exception. percent_decode_path works
 * apart from the replies' JSON and recovers a stored name from a public link.
 */
#include "desktop/upload/upload_single/upload_reply.h"

#include <cstdint>
#include <limits>

#include "base/build_settings.h"
#include "desktop/core/i18n/i18n.h"
#include "desktop/core/settings/utf8.h"

namespace vt::upload {
namespace {

using nlohmann::json;

Failure decode_error(std::string_view detail) {
  return fail("error decoding response body: " + std::string(detail), FailureKind::Parse);
}

std::optional<json> parse_json(std::string_view body) {
  // The false turns parse exceptions off: an empty or non-JSON body comes back as a discarded
  // value. The JSON text null is a valid value and passes, which is why callers check is_object as
  // well.
  json value = json::parse(body, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// The value as text: a string gives its content, anything else its compact JSON, and every
// double quote at either end goes.
std::string detail_text(const json& value) {
  // The replace handler substitutes invalid UTF-8, where the default one would throw. The string
  // "too big" is dumped with its quotes and loses them below; a JSON null gives the text null.
  std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
  std::string_view view(text);
  while (!view.empty() && view.front() == '"') view.remove_prefix(1);
  while (!view.empty() && view.back() == '"') view.remove_suffix(1);
  return std::string(view);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Only url is required. A missing or null id or etag leaves the member empty, while one of a wrong
// type fails the whole reply.
Result<UploadResp> parse_upload_resp(const service::HttpReply& reply) {
  std::optional<json> body = parse_json(reply.body);
  if (!body) return decode_error("expected value");
  if (!body->is_object()) return decode_error("invalid type: expected struct UploadResp");
  UploadResp resp;
  auto url = body->find("url");
  if (url == body->end()) return decode_error("missing field `url`");
  if (!url->is_string()) return decode_error("invalid type for `url`: expected a string");
  resp.url = url->get<std::string>();
  if (auto id = body->find("id"); id != body->end() && !id->is_null()) {
    // The parser stores non-negative integers as unsigned, so the range is checked before the
    // conversion: 9223372036854775807 is accepted, 9223372036854775808 is refused. Negative
    // numbers skip that check, and 1.0 is refused as a float.
    if (id->is_number_integer() && !(id->is_number_unsigned() &&
                                     id->get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max())) {
      resp.id = id->get<std::int64_t>();
    } else {
      return decode_error("invalid type for `id`: expected i64");
    }
  }
  if (auto etag = body->find("etag"); etag != body->end() && !etag->is_null()) {
    if (!etag->is_string()) return decode_error("invalid type for `etag`: expected a string");
    resp.etag = etag->get<std::string>();
  }
  return resp;
}

UploadOutcome parse_precondition_failed(const service::HttpReply& reply) {
  std::optional<json> body = parse_json(reply.body);
  if (body && body->is_object()) {
    if (auto current = body->find("current"); current != body->end()) return Conflict{*current};
  }
  // An unreadable body still counts as a conflict, just without the service's current copy.
  return Conflict{std::nullopt};
}

std::string refusal_detail(std::string_view text) {
  std::optional<json> body = parse_json(text);
  if (!body || !body->is_object()) return {};
  // The mere presence of detail decides: even when it is null or an empty string, message is not
  // consulted.
  if (auto found = body->find("detail"); found != body->end()) return detail_text(*found);
  if (auto message = body->find("message"); message != body->end()) return detail_text(*message);
  return {};
}

std::string upload_error_text(const service::HttpReply& reply) {
  // Both values are prepared for every status, though the 409 and 413 texts use neither. A 500
  // with the message "busy" supplies code 500 and detail busy.
  const core::Placeholders pairs{{"code", std::to_string(reply.status)}, {"detail", refusal_detail(reply.body)}};
  switch (reply.status) {
    case 401:
    case 403:
      return core::tr("Нет прав на загрузку в этот домен ({code}) {detail}", pairs);
    case 409:
      return core::tr("Файл с таким именем уже есть на сервере", pairs);
    case 413:
      return core::tr("Файл слишком большой", pairs);
    default:
      return core::tr("Сервер ответил кодом {code} {detail}", pairs);
  }
}

std::optional<std::string> percent_decode_path(std::string_view url, std::string_view domain,
                                               std::string_view folder) {
  return percent_decode_path(url, domain, folder, build::kCdnBase);
}

std::optional<std::string> percent_decode_path(std::string_view url, std::string_view domain,
                                               std::string_view folder, std::string_view cdn_base) {
  std::string prefix;
  // The closing slash makes the folder match as a whole, so folder doc does not accept a link into
  // docs.
  prefix.append(cdn_base).append("/").append(domain).append("/").append(folder).append("/");
  if (!url.starts_with(prefix)) return std::nullopt;
  std::string_view rest = url.substr(prefix.size());
  std::string bytes;
  bytes.reserve(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    // Both digits must lie inside the text. In a%20b they are 2 and 0, giving 2 * 16 + 0 = 32, a
    // space; a cut-off %2 or a %zz is kept literally.
    if (rest[i] == '%' && i + 2 < rest.size()) {
      const int high = hex_value(rest[i + 1]);
      const int low = hex_value(rest[i + 2]);
      if (high >= 0 && low >= 0) {
        bytes.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    bytes.push_back(rest[i]);
  }
  if (bytes.empty()) return std::nullopt;
  // Checked only after decoding, because one character may be spread over several escapes.
  return core::valid_utf8(bytes);
}

}  // namespace vt::upload
