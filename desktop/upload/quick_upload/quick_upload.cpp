/*
 * Sends bytes from memory as one multipart POST to /upload and turns the reply into a link or a
 * message. The session and the content type are checked first, so a refused call sends nothing.
 * send_routed() then calls the request builder with the host of the attempt, and the form is built
 * anew from arguments captured by reference, so a request must not outlive the call. The status
 * decides the result before the body does: a 2xx wakes the engine even when the link is missing.
 */
#include "desktop/upload/quick_upload/quick_upload.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "desktop/core/i18n/i18n.h"
#include "desktop/service/api/api_client.h"
#include "desktop/sync/session/session.h"
#include "desktop/sync/tables/engine_flags.h"
#include "desktop/upload/upload_single/upload_reply.h"

namespace vt::upload {
namespace {

using service::error_of;
using service::HttpError;
using service::HttpOutcome;
using service::HttpReply;
using service::HttpRequest;
using service::reply_of;

// Rejects control characters, the space, DEL, non-ASCII bytes and the separators that MIME
// reserves. The parameter is unsigned because a byte such as 0xE9 could be negative as a plain
// char and pass for a control character.
bool is_token_char(unsigned char c) {
  if (c <= 32 || c >= 127) return false;
  return std::string_view("()<>@,;:\\\"/[]?=").find(static_cast<char>(c)) == std::string_view::npos;
}

bool is_token(std::string_view text) {
  // all_of is true for an empty range, so emptiness needs its own check; without it "image/" would
  // pass.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return is_token_char(c); });
}

// Strips spaces and tabs only. CR and LF stay in the text, so that the checks that follow still
// see and refuse them. The result points into the caller's buffer.
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The length is passed explicitly, so a value containing a zero byte is not cut short. The part
// belongs to the form and is freed with it.
bool add_text(curl_mime* form, const char* name, const std::string& value) {
  curl_mimepart* part = curl_mime_addpart(form);
  return part && curl_mime_name(part, name) == CURLE_OK &&
         curl_mime_data(part, value.data(), value.size()) == CURLE_OK;
}

}  // namespace

// Splits at each ";" and checks piece by piece. "text/plain; charset=utf-8" gives the essence
// "text/plain", then one parameter with the name "charset" and the value "utf-8".
bool is_mime_type(std::string_view text) {
  auto semicolon = text.find(';');
  std::string_view essence = trim_blanks(text.substr(0, semicolon));
  auto slash = essence.find('/');
  if (slash == std::string_view::npos || !is_token(essence.substr(0, slash)) || !is_token(essence.substr(slash + 1)))
    return false;
  while (semicolon != std::string_view::npos) {
    // Drops everything up to and including the last ";" found. After a trailing ";" an empty
    // parameter remains, which has no "=" and is refused.
    text.remove_prefix(semicolon + 1);
    semicolon = text.find(';');
    std::string_view parameter = trim_blanks(text.substr(0, semicolon));
    auto equals = parameter.find('=');
    if (equals == std::string_view::npos || !is_token(trim_blanks(parameter.substr(0, equals)))) return false;
    std::string_view value = trim_blanks(parameter.substr(equals + 1));
    if (value.empty()) return false;
    // A value may hold more than a token can, such as spaces and quotes, but no control character
    // except tab: a line break would end the header line.
    if (!std::all_of(value.begin(), value.end(), [](unsigned char c) { return c == '\t' || (c >= 32 && c != 127); }))
      return false;
  }
  return true;
}

Result<std::string> quick_upload_file(const std::string& domain, const std::string& folder, const std::string& subpath,
                                      const std::string& file_name, std::vector<std::uint8_t> bytes,
                                      const std::string& content_type) {
  return quick_upload_file(domain, folder, subpath, file_name, std::move(bytes), content_type, service::upload_routing());
}

Result<std::string> quick_upload_file(const std::string& domain, const std::string& folder, const std::string& subpath,
                                      const std::string& file_name, std::vector<std::uint8_t> bytes,
                                      const std::string& content_type, service::UploadRouting& routing) {
  // Taken once, so the base address and the key of a request belong to the same session.
  std::optional<sync::Session> session = sync::current_session();
  if (!session) return fail(tr("нет входа"), FailureKind::Refused);
  // A type libcurl would write into the part's header as it stands: refused before anything goes.
  if (!is_mime_type(content_type)) return fail(HttpError{service::HttpErrorKind::Builder}.description(), FailureKind::InvalidArgument);

  auto client = service::api_client();
  HttpOutcome outcome = service::send_routed(*client, routing, session->base, [&](const std::string& host) {
    HttpRequest request;
    request.method = "POST";
    request.url = host + "/upload";
    service::with_api_key_engine(request, session->key);
    // Each attempt sends its own copy of the content (libcurl copies it into the part), unpaced.
    request.form = [&](void* curl) -> curl_mime* {
      // Frees a half-built form on every failing path; release() gives up ownership only when the
      // form is complete.
      std::unique_ptr<curl_mime, decltype(&curl_mime_free)> form(curl_mime_init(curl), &curl_mime_free);
      if (!form) return nullptr;
      bool built = add_text(form.get(), "domain", domain) && add_text(form.get(), "folder", folder) &&
                   add_text(form.get(), "name_mode", "original");
      if (built && !subpath.empty()) built = add_text(form.get(), "subpath", subpath);
      // Stays null when an earlier part failed, which stops the chain below before it touches the
      // part.
      curl_mimepart* file = built ? curl_mime_addpart(form.get()) : nullptr;
      built = file && curl_mime_name(file, "file") == CURLE_OK &&
              curl_mime_data(file, reinterpret_cast<const char*>(bytes.data()), bytes.size()) == CURLE_OK &&
              curl_mime_filename(file, file_name.c_str()) == CURLE_OK &&
              curl_mime_type(file, content_type.c_str()) == CURLE_OK;
      return built ? form.release() : nullptr;
    };
    return request;
  });
  if (const HttpError* error = error_of(outcome))
    return fail(tr("Нет связи с сервером: {error}", {{"error", error->description()}}), FailureKind::Network);

  const HttpReply& reply = *reply_of(outcome);
  // With exceptions turned off, a body that is not JSON yields a discarded value. It is replaced
  // by null below, so it fails the is_object() test like any other reply without a link.
  const nlohmann::json body = nlohmann::json::parse(reply.body, nullptr, false, true);
  const nlohmann::json value = body.is_discarded() ? nlohmann::json() : body;
  if (reply.status >= 200 && reply.status <= 299) {
    // The engine looks for the new file and the quota at its next tick, link or no link.
    sync::WAKE.store(true, std::memory_order_release);
    sync::QUOTA_REFRESH.store(true, std::memory_order_release);
    // The contains() check must come first: operator[] on a constant object requires the key to
    // exist.
    if (value.is_object() && value.contains("url") && value["url"].is_string()) return value["url"].get<std::string>();
    return fail(tr("Сервер не вернул ссылку"), FailureKind::Parse);
  }
  return fail(tr("сервер ответил кодом {code} {detail}",
                 {{"code", std::to_string(reply.status)}, {"detail", refusal_detail(reply.body)}}),
              FailureKind::Refused, reply.status);
}

}  // namespace vt::upload
