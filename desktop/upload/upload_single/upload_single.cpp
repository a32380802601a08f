#include "desktop/upload/upload_single/upload_single.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>
#include <vector>

#include "desktop/core/i18n/i18n.h"
#include "desktop/service/api/api_client.h"
#include "desktop/upload/throttled_reader/throttled_part_curl.h"
#include "base/stop_signal.h"
#include "desktop/upload/upload_single/upload_reply.h"

namespace vt::upload {
namespace {

using Bytes = std::vector<std::uint8_t>;

Result<Bytes> read_whole_file(const std::filesystem::path& path) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error))
    return fail(std::make_error_code(std::errc::is_a_directory).message(), FailureKind::Io);
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(std::error_code(errno, std::generic_category()).message(), FailureKind::Io);
  Bytes bytes;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  in.seekg(0, std::ios::beg);
  constexpr std::size_t kBlock = 64 * 1024;
  if (size > 0) bytes.reserve(static_cast<std::size_t>(size) + kBlock);
  // In blocks, not a character at a time: 16 MiB a byte at a time cost minutes in the
  // sanitizer build on a loaded machine. Whatever the file holds by now is read, however its
  // size changed since the look above.
  std::size_t got = 0;
  do {
    bytes.resize(got + kBlock);
    in.read(reinterpret_cast<char*>(bytes.data() + got), kBlock);
    got += static_cast<std::size_t>(in.gcount());
  } while (in);
  bytes.resize(got);
  if (in.bad()) return fail(std::error_code(errno, std::generic_category()).message(), FailureKind::Io);
  return bytes;
}

bool add_text(curl_mime* form, const char* name, const std::string& value) {
  curl_mimepart* part = curl_mime_addpart(form);
  return part && curl_mime_name(part, name) == CURLE_OK &&
         curl_mime_data(part, value.data(), value.size()) == CURLE_OK;
}

}  // namespace

curl_mime* single_upload_form(void* curl, const SingleUpload& upload, std::shared_ptr<const Bytes> bytes,
                              const UploadPacing& pacing) {
  std::unique_ptr<curl_mime, decltype(&curl_mime_free)> form(curl_mime_init(curl), &curl_mime_free);
  if (!form) return nullptr;
  bool built = add_text(form.get(), "domain", upload.domain) && add_text(form.get(), "folder", upload.folder);
  if (upload.custom_filename) {
    built = built && add_text(form.get(), "name_mode", "custom") &&
            add_text(form.get(), "custom_filename", *upload.custom_filename) &&
            add_text(form.get(), "conflict_action", "overwrite");
  } else {
    built = built && add_text(form.get(), "name_mode", "original");
  }
  if (upload.if_match) built = built && add_text(form.get(), "if_match", *upload.if_match);
  if (upload.subpath) built = built && add_text(form.get(), "subpath", *upload.subpath);
  if (upload.ttl) built = built && add_text(form.get(), "ttl", std::to_string(*upload.ttl));
  if (!built) return nullptr;
  ThrottledPart part = throttled_part(std::move(bytes), upload.file_name, pacing.clock, pacing.sleeper);
  part.body->stop_on(pacing.stop);
  if (!add_throttled_part(form.get(), "file", std::move(part))) return nullptr;
  return form.release();
}

UploadOutcome upload_single(const service::HttpClient& client, std::string_view api_base, std::string_view key,
                            const SingleUpload& upload) {
  return upload_single(client, api_base, key, upload, service::upload_routing());
}

UploadOutcome upload_single(const service::HttpClient& client, std::string_view api_base, std::string_view key,
                            const SingleUpload& upload, service::UploadRouting& routing,
                            const UploadPacing& pacing) {
  // Read once: a second attempt sends these same bytes, so a file edited meanwhile is never
  // sent torn or mixed.
  Result<Bytes> read = read_whole_file(upload.path);
  if (!read) return Failed{core::tr("не удалось прочитать файл: {error}", {{"error", read.error().message}})};
  auto bytes = std::make_shared<const Bytes>(std::move(*read));

  auto build = [&](const std::string& host) {
    service::HttpRequest request;
    request.method = "POST";
    request.url = host + "/upload";
    service::with_api_key_engine(request, key);
    // Each attempt gets a reader of its own, so its pacing starts from zero.
    request.form = [&upload, bytes, &pacing](void* curl) { return single_upload_form(curl, upload, bytes, pacing); };
    return request;
  };
  auto stopped = [&pacing] { return pacing.stop && pacing.stop->stop_requested(); };
  // As service::send_routed, except that a request abandoned by the stop says nothing about
  // the direct host and goes nowhere else.
  const std::string host = routing.upload_host(api_base);
  service::HttpOutcome outcome = client.send(build(host));
  if (const service::HttpError* error = service::error_of(outcome);
      error && !stopped() && routing.mark_direct_failed(host, *error))
    outcome = client.send(build(routing.upload_host(api_base)));

  if (const service::HttpError* error = service::error_of(outcome)) {
    // Abandoned by the stop: the next pass sends the file again.
    if (stopped()) return Failed{core::tr("Синхронизация остановлена")};
    // The status came but its body broke off.
    if (error->kind == service::HttpErrorKind::Body && error->status >= 200 && error->status <= 299)
      return Failed{error->description()};
    return Failed{core::tr("Нет связи с сервером: {error}", {{"error", error->description()}})};
  }
  const service::HttpReply& reply = *service::reply_of(outcome);
  if (reply.status == 412) return parse_precondition_failed(reply);
  if (reply.status >= 200 && reply.status <= 299) {
    Result<UploadResp> resp = parse_upload_resp(reply);
    if (!resp) return Failed{resp.error().message};
    return Uploaded{std::move(*resp)};
  }
  return Failed{upload_error_text(reply)};
}

}  // namespace vt::upload
