#include "desktop/upload/resumable/resumable.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "desktop/core/i18n/i18n.h"
#include "desktop/core/log/log.h"
#include "desktop/service/api/api_client.h"
#include "desktop/sync/activities/activities.h"
#include "desktop/upload/resumable/resumable_requests.h"
#include "desktop/upload/resumable/upload_sessions.h"
#include "desktop/upload/throttled_reader/throttled_part_curl.h"
#include "desktop/upload/throttled_reader/throttled_reader.h"
#include "desktop/upload/upload_single/upload_reply.h"

namespace vt::upload {
namespace {

using service::error_of;
using service::HttpError;
using service::HttpOutcome;
using service::HttpReply;
using service::HttpRequest;
using service::reply_of;

bool is_success(long status) { return status >= 200 && status <= 299; }

// The service makes its own ids, but an id is still put into the address as one path segment.
std::string path_segment(std::string_view text) {
  char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
  if (!escaped) return {};
  std::string segment(escaped);
  curl_free(escaped);
  return segment;
}

std::string no_reply_text(const HttpError& error) {
  return tr("Нет связи с сервером: {error}", {{"error", error.description()}});
}

std::string kept_session_text(const std::string& error) {
  return tr("Нет связи с сервером: {error}. Загрузка продолжится с места остановки", {{"error", error}});
}

// The part's body: one file part "file" over the part's bytes, paced by the upload limit, with
// a declared length and no content type. Every attempt reads the same copy of the bytes anew.
void put_part_form(HttpRequest& request, std::shared_ptr<const std::vector<std::uint8_t>> bytes,
                   const std::string& part_name) {
  request.form = [bytes = std::move(bytes), part_name](void* curl) -> curl_mime* {
    std::unique_ptr<curl_mime, decltype(&curl_mime_free)> form(curl_mime_init(curl), &curl_mime_free);
    if (!form || !add_throttled_part(form.get(), "file", throttled_part(bytes, part_name))) return nullptr;
    return form.release();
  };
}

Failed system_failure(int error) { return Failed{std::strerror(error)}; }

// The file being sent, open for the whole upload and closed on every way out.
class OpenFile {
 public:
  static Result<OpenFile> open(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(std::strerror(errno), FailureKind::Io, errno);
    return OpenFile(fd);
  }
  OpenFile(OpenFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OpenFile& operator=(OpenFile&&) = delete;
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Reads up to `want` bytes from `offset` into the buffer, stopping early only at the end of
  // the file; the count read, or the errno of a failed read. Reads at their own offsets, so
  // another thread may read the next part meanwhile.
  std::variant<std::size_t, int> read_at(std::uint64_t offset, std::vector<std::uint8_t>& buffer,
                                         std::size_t want) const {
    std::size_t filled = 0;
    while (filled < want) {
      ssize_t got = ::pread(fd_, buffer.data() + filled, want - filled, static_cast<off_t>(offset + filled));
      if (got < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (got == 0) break;
      filled += static_cast<std::size_t>(got);
    }
    return filled;
  }

 private:
  explicit OpenFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

using PartBytes = std::shared_ptr<std::vector<std::uint8_t>>;

// One part read from the file: its bytes, and the count read or the errno of a failed read.
struct ReadPart {
  PartBytes bytes;
  std::variant<std::size_t, int> read;
};

// Reads part `part_no` (of `want` bytes) into `reuse` when nothing else holds that buffer any
// more (the form of the part sent with it is freed), else into a new one.
ReadPart read_part(const OpenFile& file, std::uint32_t part_no, std::size_t want, PartBytes reuse) {
  if (!reuse || reuse.use_count() > 1) reuse = std::make_shared<std::vector<std::uint8_t>>();
  reuse->resize(want);
  auto read = file.read_at(static_cast<std::uint64_t>(part_no - 1) * kSessionPartBytes, *reuse, want);
  return ReadPart{std::move(reuse), read};
}

class SessionUpload {
 public:
  SessionUpload(const service::HttpClient& client, std::string_view api_base, std::string_view key,
                const sync::ResumableUpload& upload, const ResumableContext& context)
      : client_(client),
        api_base_(api_base),
        key_(key),
        upload_(upload),
        routing_(context.routing ? *context.routing : service::upload_routing()),
        sleeper_(context.sleeper ? *context.sleeper : system_sleeper()),
        stop_(context.stop) {}

  UploadOutcome run();

 private:
  HttpRequest request(std::string method, const std::string& host, const std::string& tail) const {
    HttpRequest r;
    r.method = std::move(method);
    r.url = host + "/upload/session" + tail;
    service::with_api_key_engine(r, key_);
    return r;
  }
  std::string session_tail(const std::string& upload_id, std::string_view rest = {}) const {
    return "/" + path_segment(upload_id) + std::string(rest);
  }

  void abort_session(const std::string& upload_id);
  std::optional<std::set<std::uint32_t>> ask_status(const std::string& upload_id);
  std::variant<std::string, UploadOutcome> start_session();
  std::optional<UploadOutcome> send_part(const std::string& upload_id, std::uint32_t part_no,
                                         std::shared_ptr<const std::vector<std::uint8_t>> bytes);
  UploadOutcome complete(const std::string& upload_id);
  Failed changed_file(const std::string& upload_id) {
    abort_session(upload_id);
    return Failed{tr("файл изменился во время загрузки, начну заново")};
  }

  const service::HttpClient& client_;
  std::string api_base_;
  std::string key_;
  const sync::ResumableUpload& upload_;
  service::UploadRouting& routing_;
  Sleeper& sleeper_;
  const StopSignal* stop_;
  FileStamp stamp_;
  std::string fingerprint_;
  bool paused_ = false;  // the last part sent waited between attempts
};

std::string fingerprint_of(const FileStamp& stamp, const sync::ResumableUpload& upload) {
  FingerprintTarget target{upload.domain, upload.folder, upload.subpath, upload.file_name, std::nullopt};
  if (upload.overwrite) target.overwrite_url = upload.overwrite->url;
  return session_fingerprint(stamp.size, stamp.file_time, target);
}

void SessionUpload::abort_session(const std::string& upload_id) {
  (void)client_.send(request("POST", routing_.upload_host(api_base_), session_tail(upload_id, "/abort")));
  session_forget(upload_.path);
}

std::optional<std::set<std::uint32_t>> SessionUpload::ask_status(const std::string& upload_id) {
  const std::string host = routing_.upload_host(api_base_);
  HttpOutcome outcome = client_.send(request("GET", host, session_tail(upload_id)));
  if (const HttpError* error = error_of(outcome)) {
    (void)routing_.mark_direct_failed(host, *error);
    return std::nullopt;
  }
  const HttpReply& reply = *reply_of(outcome);
  if (!is_success(reply.status)) return std::nullopt;
  return present_parts(reply.body, stamp_.size);
}

std::variant<std::string, UploadOutcome> SessionUpload::start_session() {
  StartRequest start{upload_.domain, upload_.folder, upload_.file_name, upload_.subpath, upload_.ttl,
                     std::nullopt, std::nullopt};
  if (upload_.overwrite) {
    start.overwrite_url = upload_.overwrite->url;
    start.if_match = upload_.overwrite->if_match;
  }
  const nlohmann::json body = session_start_body(start);
  HttpOutcome outcome = service::send_routed(client_, routing_, api_base_, [&](const std::string& host) {
    HttpRequest r = request("POST", host, "/start");
    service::with_json_body(r, body);
    return r;
  });
  if (const HttpError* error = error_of(outcome)) return UploadOutcome{Failed{no_reply_text(*error)}};
  const HttpReply& reply = *reply_of(outcome);
  if (reply.status == 412) return parse_precondition_failed(reply);
  if (!is_success(reply.status)) return UploadOutcome{Failed{upload_error_text(reply)}};
  auto upload_id = parse_start_resp(reply.body);
  if (!upload_id) return UploadOutcome{Failed{upload_id.error().message}};
  session_store(upload_.path, fingerprint_, *upload_id);
  return *upload_id;
}

// None when the part is stored; otherwise how the upload ends.
std::optional<UploadOutcome> SessionUpload::send_part(const std::string& upload_id, std::uint32_t part_no,
                                                      std::shared_ptr<const std::vector<std::uint8_t>> bytes) {
  const std::string part_name = "part_" + std::to_string(part_no);
  std::string last_error;
  for (int attempt = 1; attempt <= kPartAttempts; ++attempt) {
    if (attempt > 1) paused_ = true;
    if (attempt > 1 && !sleeper_.sleep_for(std::chrono::seconds(1LL << (attempt - 1)), stop_))
      return Failed{kept_session_text(last_error)};
    const std::string host = routing_.upload_host(api_base_);
    HttpRequest r = request("PUT", host, session_tail(upload_id, "/part/" + std::to_string(part_no)));
    put_part_form(r, bytes, part_name);
    HttpOutcome outcome = client_.send(r);
    if (const HttpError* error = error_of(outcome)) {
      (void)routing_.mark_direct_failed(host, *error);
      last_error = error->description();
      continue;
    }
    const HttpReply& reply = *reply_of(outcome);
    if (is_success(reply.status)) return std::nullopt;
    if (reply.status == 404) {
      session_forget(upload_.path);
      return Failed{tr("сервер потерял незаконченную загрузку, начну заново")};
    }
    if (reply.status == 429 || (reply.status >= 500 && reply.status <= 599)) {
      last_error = upload_error_text(reply);
      continue;
    }
    std::string refused = upload_error_text(reply);
    abort_session(upload_id);
    return Failed{std::move(refused)};
  }
  return Failed{kept_session_text(last_error)};
}

UploadOutcome SessionUpload::complete(const std::string& upload_id) {
  // The parts were read one by one: a file written meanwhile would be stored as a mix of old
  // and new bytes, so it is looked at once more before the service joins them.
  auto now = read_file_stamp(upload_.path);
  if (!now) return Failed{now.error().message};
  if (*now != stamp_) return changed_file(upload_id);

  const std::string host = routing_.upload_host(api_base_);
  HttpOutcome outcome = client_.send(request("POST", host, session_tail(upload_id, "/complete")));
  if (const HttpError* error = error_of(outcome)) {
    (void)routing_.mark_direct_failed(host, *error);
    return Failed{kept_session_text(error->description())};
  }
  const HttpReply& reply = *reply_of(outcome);
  if (reply.status == 412) {
    abort_session(upload_id);
    return parse_precondition_failed(reply);
  }
  if (is_success(reply.status)) {
    session_forget(upload_.path);
    auto resp = parse_upload_resp(reply);
    if (!resp) return Failed{resp.error().message};
    return Uploaded{*resp};
  }
  std::string refused = upload_error_text(reply);
  abort_session(upload_id);
  return Failed{std::move(refused)};
}

UploadOutcome SessionUpload::run() {
  auto stamp = read_file_stamp(upload_.path);
  if (!stamp) return Failed{stamp.error().message};
  stamp_ = *stamp;
  fingerprint_ = fingerprint_of(stamp_, upload_);
  const std::uint32_t count = part_count(stamp_.size);

  std::optional<std::string> upload_id;
  std::set<std::uint32_t> present;
  if (auto stored = session_lookup(upload_.path)) {
    if (stored->fingerprint != fingerprint_) {
      abort_session(stored->upload_id);
    } else if (auto held = ask_status(stored->upload_id)) {
      upload_id = stored->upload_id;
      present = std::move(*held);
      if (!present.empty())
        core::log_line(core::LogLevel::Info,
                       tr("Продолжаю загрузку с места остановки: {name}", {{"name", upload_.file_name}}));
    } else {
      // The service's side of it is unknown, so it is left to expire there.
      session_forget(upload_.path);
    }
  }
  if (!upload_id) {
    auto started = start_session();
    if (auto* outcome = std::get_if<UploadOutcome>(&started)) return std::move(*outcome);
    upload_id = std::get<std::string>(std::move(started));
  }

  auto file = OpenFile::open(upload_.path);
  if (!file) return Failed{file.error().message};

  std::uint64_t done = 0;
  std::vector<std::uint32_t> missing;
  for (std::uint32_t n = 1; n <= count; ++n) {
    if (present.contains(n)) {
      done += expected_part_size(stamp_.size, n);
    } else {
      missing.push_back(n);
    }
  }
  sync::set_activity_progress(upload_.activity, done);

  // Two part buffers: the next part is read while this one travels, and each part is sent
  // from the buffer it was read into, the same bytes for all its attempts.
  PartBytes spare;
  std::future<ReadPart> ahead;  // declared after the file: it is waited for before the file closes
  for (std::size_t i = 0; i < missing.size(); ++i) {
    const std::uint32_t n = missing[i];
    if (stop_ && stop_->stop_requested()) return Failed{tr("загрузка прервана, продолжится с места остановки")};
    const std::size_t want = expected_part_size(stamp_.size, n);
    ReadPart part = ahead.valid() ? ahead.get() : read_part(*file, n, want, std::move(spare));
    if (const int* error = std::get_if<int>(&part.read)) return system_failure(*error);
    // A short part means the file shrank since it was measured: sending it would store a file
    // with a hole in the middle.
    if (std::get<std::size_t>(part.read) < want) return changed_file(*upload_id);
    if (i + 1 < missing.size()) {
      const std::uint32_t next = missing[i + 1];
      try {
        ahead = std::async(std::launch::async, read_part, std::cref(*file), next, expected_part_size(stamp_.size, next),
                           std::move(spare));
      } catch (const std::system_error&) {
        // No thread to spare: the next part is read when its turn comes.
      }
    }
    paused_ = false;
    if (auto ended = send_part(*upload_id, n, part.bytes)) return std::move(*ended);
    // After a pause the part read ahead may be older than the file: it is read again.
    if (paused_ && ahead.valid()) spare = ahead.get().bytes;
    if (!spare) spare = std::move(part.bytes);
    done += want;
    sync::set_activity_progress(upload_.activity, done);
  }
  return complete(*upload_id);
}

}  // namespace

UploadOutcome upload_resumable(const service::HttpClient& client, std::string_view api_base, std::string_view key,
                               const sync::ResumableUpload& upload, const ResumableContext& context) {
  return SessionUpload(client, api_base, key, upload, context).run();
}

void fill_resumable_upload_part(sync::EngineParts& parts) {
  parts.upload_resumable = [](sync::EngineRun& run, const sync::ResumableUpload& upload) -> UploadOutcome {
    if (!run.client) return Failed{sync::missing_part("the engine's HTTP client").message};
    return upload_resumable(*run.client, run.base, run.key, upload, ResumableContext{nullptr, nullptr, run.stop});
  };
}

}  // namespace vt::upload
