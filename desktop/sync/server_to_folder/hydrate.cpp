/*
 * Fills a cloud placeholder with its file's body while the body is still arriving from the
 * service. hydrate_placeholder calls download, which builds the address and sends a GET whose body
 * callback feeds a Stream; the Stream paces the pieces, cuts them into transfers and leaves
 * writing them to a second thread. The result is Success, Error or SizeMismatch: an error is
 * logged, while a mismatch also starts a detached thread that later corrects the placeholder's
 * size. Fetches share one pace, one map of last errors and one set of timings, so each of these is
 * guarded for use from several threads.
 */
#include "desktop/sync/server_to_folder/hydrate.h"

#include <curl/curl.h>

#include <atomic>
#include <charconv>
#include <memory>
#include <span>
#include <system_error>
#include <thread>
#include <variant>

#include "desktop/core/i18n/i18n.h"
#include "desktop/core/log/log.h"
#include "desktop/service/api/api_client.h"
#include "desktop/sync/activities/activities.h"
#include "desktop/sync/activities/format_size.h"
#include "desktop/sync/engine/cloud_callbacks.h"
#include "desktop/sync/engine_parts/engine_parts.h"
#include "desktop/sync/server_to_folder/placeholder_ops.h"
#include "desktop/sync/session/session.h"
#include "desktop/sync/tables/engine_flags.h"
#include "desktop/sync/tables/recent_hydrations.h"
#include "platform/cloud_files/cloud_files.h"

namespace vt::sync {
namespace {

using namespace platform;
using core::LogLevel;
using core::tr;

// Caps a single sleep, not the debt: next_ keeps the full reservation, so later calls still see
// the time that was not slept.
constexpr std::chrono::seconds kLongestPaceWait{20};

// One pace for all fetches, so the limit holds for their sum and not for each file.
DownloadPace DOWNLOAD_PACE;


std::mutex DOWNLOAD_ERRORS_LOCK;
// Last error text per path, so that the same failure repeated is logged once. A successful
// download erases the entry, and a later failure is logged again.
std::map<std::filesystem::path, std::string> DOWNLOAD_ERRORS;

std::atomic<std::int64_t> SIZE_REPAIR_DELAY_MS{1500};

struct CurlUrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
// Text from curl_url_get belongs to libcurl's allocator and must go back through curl_free, not
// delete.
struct CurlTextFree {
  void operator()(char* text) const { curl_free(text); }
};

// The path-segment percent-encode set of web addresses.
std::string encode_segment(std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The byte must be unsigned: a signed char from UTF-8 text would be negative, and c >> 4 would
  // index before kHex. Byte 0xC3 becomes "%C3".
  for (unsigned char c : segment) {
    // '/' is encoded so a segment stays one level, and '%' so that a name holding "%20" is not
    // read as a space: it goes out as "%2520".
    const bool encode = c < 0x20 || c >= 0x7F || c == ' ' || c == '"' || c == '#' || c == '%' || c == '/' ||
                        c == '<' || c == '>' || c == '?' || c == '\\' || c == '`' || c == '{' || c == '}';
    if (!encode) {
      out += static_cast<char>(c);
      continue;
    }
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
  return out;
}

// Gives a length only when the whole header is one non-negative number that fits; "12abc" or an
// overflow counts as no stated length, which makes flush hold back the last full transfer.
std::optional<std::int64_t> content_length(const service::HttpReply& head) {
  auto text = head.header("Content-Length");
  if (!text) return std::nullopt;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc() || end != text->data() + text->size() || value < 0) return std::nullopt;
  return value;
}

using Clock = std::chrono::steady_clock;

// How long the pace had the reader sleep.
Clock::duration pace(std::uint64_t bytes) {
  // The limit is read anew for each piece, so a change applies in the middle of a download. The
  // sleep is measured because it may last longer than asked.
  const auto wait = DOWNLOAD_PACE.reserve(bytes, DOWNLOAD_LIMIT.load(), Clock::now());
  if (wait.count() <= 0) return {};
  const auto start = Clock::now();
  std::this_thread::sleep_for(wait);
  return Clock::now() - start;
}

double seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

std::mutex LAST_TIMINGS_LOCK;
FetchTimings LAST_TIMINGS;

struct Success {};
struct Error {
  std::string text;
};
// Carries the stated length or, when none was stated, the bytes counted when the mismatch was
// noticed.
struct SizeMismatch {
  std::int64_t server_size = 0;
};
using Outcome = std::variant<Success, Error, SizeMismatch>;

// The body as it arrives, gathered into transfers of kTransferBytes that a writer thread hands
// to the layer from offset 0 on, while the next one fills.
class Stream {
 public:
  // The request and the layer are held by reference and used from the writer thread, so both must
  // outlive the Stream.
  Stream(const FetchRequest& request, CloudFiles& cloud_files, std::uint64_t activity)
      : request_(request),
        handover_([&cloud_files, &request, activity](std::string_view bytes, std::int64_t offset) {
          return hand_to_layer(cloud_files, request, activity, bytes, offset);
        }, kTransferBytes, kTransferBuffers) {}

  // Time between two calls counts as receiving and time inside them as callback time; timings()
  // later splits the latter into pacing, waiting and copying.
  bool take(const service::HttpReply& head, std::string_view data) {
    const auto entered = Clock::now();
    received_ += entered - left_;
    const bool going = take_piece(head, data);
    left_ = Clock::now();
    in_callback_ += left_ - entered;
    return going;
  }

  // After the body ended without a fault: every transfer is in the layer before the fetch
  // counts as done.
  Outcome finish(const service::HttpReply& head) {
    // The order matters: an earlier verdict wins, an empty body has its head checked only here,
    // the tail is flushed, and drain waits for the writer before Success may be reported.
    if (outcome_) return *outcome_;
    if (!head_checked_ && !check_head(head)) return *outcome_;
    if (!handover_.filling().empty() && !flush(true)) return *outcome_;
    if (auto failed = handover_.drain()) return Error{*failed};
    if (offset_ >= request_.file_size) return Success{};
    return SizeMismatch{offset_};
  }

  const std::optional<Outcome>& decided() const { return outcome_; }

  FetchTimings timings() {
    FetchTimings timings;
    timings.total = seconds(Clock::now() - started_);
    timings.receiving = seconds(received_);
    timings.pacing = seconds(paced_);
    handover_.add_timings(timings);
    // The receiver's waits for a free buffer happen inside its callbacks, and the last one at the end.
    timings.copying = std::max(0.0, seconds(in_callback_ - paced_) - timings.receiver_waiting);
    return timings;
  }

 private:
  // Static, so that the writer thread touches none of the Stream's own fields, which the receiving
  // thread changes without a lock. Returns nothing on success and the error text otherwise;
  // progress moves only after the layer took the bytes.
  static std::optional<std::string> hand_to_layer(CloudFiles& cloud, const FetchRequest& request,
                                                  std::uint64_t activity, std::string_view bytes,
                                                  std::int64_t offset) {
    OperationInfo info{CF_OPERATION_TYPE_TRANSFER_DATA, request.connection_key, request.transfer_key,
                       request.request_key};
    TransferDataParameters params;
    params.completion_status = STATUS_SUCCESS;
    params.buffer = std::as_bytes(std::span(bytes.data(), bytes.size()));
    params.offset = offset;
    params.length = static_cast<std::int64_t>(bytes.size());
    if (auto sent = cloud.execute(info, params); !sent) return sent.error().message;
    set_activity_progress(activity, static_cast<std::uint64_t>(offset + params.length));
    return std::nullopt;
  }

  bool take_piece(const service::HttpReply& head, std::string_view data) {
    // Keeps the body of an error page out of the file. No outcome is set, so outcome_of words the
    // error from the status.
    if (head.status != 200) return false;  // the status alone decides
    if (!head_checked_ && !check_head(head)) return false;
    while (!data.empty()) {
      // While holding, the buffer is full: without this exit take would be 0 and the loop would
      // never end.
      if (holding_) {
        // The body goes on past the placeholder's size: the service has another file now.
        outcome_ = SizeMismatch{offset_ + static_cast<std::int64_t>(handover_.filling().size() + data.size())};
        return false;
      }
      // Asked for again on each round, since a hand-over moves filling on to another buffer.
      std::string& buffer = handover_.filling();
      const std::size_t take = std::min(data.size(), kTransferBytes - buffer.size());
      buffer.append(data.substr(0, take));
      data.remove_prefix(take);
      paced_ += pace(take);
      if (buffer.size() == kTransferBytes && !flush(false)) return false;
    }
    return true;
  }

  // Runs before the first byte is buffered, so a stated length that differs from the placeholder's
  // size leaves the layer untouched.
  bool check_head(const service::HttpReply& head) {
    head_checked_ = true;
    length_ = content_length(head);
    if (length_ && *length_ != request_.file_size) {
      outcome_ = SizeMismatch{*length_};
      return false;
    }
    return true;
  }

  // With transfers of 4 bytes and a file of 10, flushes end at 4, 8 and, with the tail of 2, at
  // 10. A tail of 1 ends at 9 and is a mismatch. For a file of 8 without a stated length, the
  // second transfer is held until the body ends.
  bool flush(bool at_end) {
    const auto fill = static_cast<std::int64_t>(handover_.filling().size());
    // A body that ended short is another file too; its tail would be no transfer the layer can
    // take (neither whole grains nor reaching the end of the file).
    if (offset_ + fill > request_.file_size || (at_end && offset_ + fill < request_.file_size)) {
      outcome_ = SizeMismatch{offset_ + fill};
      return false;
    }
    // Without a stated length only the end of the body shows that the file is whole: the last
    // chunk waits for it, so a longer file never ends up cut at the old size and in sync.
    if (!at_end && !length_ && offset_ + fill == request_.file_size) {
      holding_ = true;
      return true;
    }
    if (!handover_.hand_over(offset_)) {
      outcome_ = Error{handover_.failure().value_or(std::string())};
      return false;
    }
    // Moves only after a hand-over, so offset_ is where the buffer being filled starts in the
    // file. The writer may still be behind it until drain.
    offset_ += fill;
    holding_ = false;
    return true;
  }

  const FetchRequest& request_;
  std::int64_t offset_ = 0;
  bool head_checked_ = false;
  bool holding_ = false;
  std::optional<std::int64_t> length_;
  std::optional<Outcome> outcome_;
  const Clock::time_point started_ = Clock::now();
  // Starts at started_, so the wait for the first byte counts as receiving.
  Clock::time_point left_ = started_;
  Clock::duration received_{}, in_callback_{}, paced_{};
  TransferHandover handover_;  // last: its writer stops before the rest goes
};

Outcome status_error(long status) {
  if (status == 401 || status == 403) return Error{tr("нет прав на этот файл")};
  if (status == 404) return Error{tr("файла нет на сервере")};
  return Error{tr("сервер ответил кодом {code} {detail}", {{"code", std::to_string(status)}, {"detail", ""}})};
}

// The stream's verdict comes first, because a body it stopped itself comes back as a client error
// that would hide the real reason, such as a changed size.
Outcome outcome_of(const service::HttpOutcome& outcome, Stream& stream) {
  if (const auto* error = service::error_of(outcome)) {
    if (stream.decided()) return *stream.decided();
    if (error->kind == service::HttpErrorKind::Body) {
      if (error->status != 200) return status_error(error->status);
      return Error{error->description()};
    }
    return Error{tr("нет связи с сервером: {error}", {{"error", error->description()}})};
  }
  const service::HttpReply& reply = *service::reply_of(outcome);
  if (reply.status != 200) return status_error(reply.status);
  return stream.finish(reply);
}

Outcome download(const FetchRequest& request, CloudFiles& cloud_files, std::uint64_t activity) {
  const auto session = current_session();
  if (!session) return Error{tr("нет входа")};
  auto identity = parse_identity(request.identity);
  if (!identity) return Error{identity.error().message};
  auto url = download_url(session->base, *identity);
  if (!url) return Error{url.error().message};

  // Declared before the request whose callback refers to it, so it is still alive when the
  // callback goes.
  Stream stream(request, cloud_files, activity);
  service::HttpRequest http;
  http.method = "GET";
  http.url = *url;
  service::with_api_key_engine(http, session->key);
  http.receive_buffer = kReceiveBufferBytes;
  http.on_body = [&stream](const service::HttpReply& head, std::string_view data) { return stream.take(head, data); };
  const auto client = service::api_client();
  const service::HttpOutcome outcome = client->send(http);
  // Must come before timings(): finish flushes the tail and waits for the writer, and that time
  // belongs to the fetch.
  const Outcome decided = outcome_of(outcome, stream);
  {
    std::lock_guard lock(LAST_TIMINGS_LOCK);
    LAST_TIMINGS = stream.timings();
  }
  return decided;
}

// Cuts the write time down to a whole second in 100 ns ticks: 12,345,678 ticks past the Unix epoch
// become 10,000,000. An unreadable or earlier time gives the epoch itself.
FILETIME_COUNT whole_second_write_time(CloudFiles& cloud_files, const std::filesystem::path& path) {
  auto attributes = cloud_files.get_file_attributes(path);
  if (!attributes || attributes->last_write_time < kFiletimeOfUnixEpoch) return kFiletimeOfUnixEpoch;
  const FILETIME_COUNT since = attributes->last_write_time - kFiletimeOfUnixEpoch;
  return kFiletimeOfUnixEpoch + since / 10'000'000 * 10'000'000;
}

// Owns copies of all it needs, since the detached thread outlives the fetch request.
struct SizeRepair {
  std::filesystem::path path;
  std::string identity;
  std::string name;
  std::int64_t server_size = 0;
  FILETIME_COUNT local_time = 0;
};

// Asks for the engine parts after the sleep, as the engine may have changed meanwhile; a missing
// layer is logged like any other failed repair.
void repair_size_mismatch(const SizeRepair& repair) {
  // Until the failed fetch has ended, the layer still holds the file for it.
  std::this_thread::sleep_for(std::chrono::milliseconds(SIZE_REPAIR_DELAY_MS.load()));
  const EngineParts parts = engine_parts();
  Status updated = parts.cloud_files
                       ? update_placeholder_keep_pin(*parts.cloud_files, repair.path, repair.server_size,
                                                     repair.local_time, repair.identity, Verify::On)
                       : Status(missing_part("слой облачных файлов"));
  if (!updated) {
    core::log_line(LogLevel::Error, tr("{name}: размер на сервере изменился, исправить не удалось: {error}",
                                       {{"name", repair.name}, {"error", updated.error().message}}));
    return;
  }
  const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(repair.server_size, 0));
  core::log_line(LogLevel::Warn,
                 tr("{name}: размер на сервере изменился ({size}), данные в папке исправлены — откройте файл ещё раз",
                    {{"name", repair.name}, {"size", format_size(size)}}));
}

FILETIME_COUNT now_filetime() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return filetime_from_unix_ns(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

}  // namespace

// Each call books a slot right after the previous one and returns the wait until it starts. At a
// limit of 1000 bytes per second, two calls for 500 bytes at one moment wait 0 and 0.5 s, and
// next_ ends 1 s ahead. Idle time is not saved up, and a limit of 0 means no pacing.
std::chrono::nanoseconds DownloadPace::reserve(std::uint64_t bytes, std::uint64_t limit,
                                               std::chrono::steady_clock::time_point now) {
  if (limit == 0) return std::chrono::nanoseconds(0);
  const auto share = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(static_cast<double>(bytes) / static_cast<double>(limit)));
  std::chrono::steady_clock::time_point base;
  {
    // Reading and moving next_ under one lock keeps two downloads from booking the same slot.
    std::lock_guard lock(lock_);
    base = next_ && *next_ > now ? *next_ : now;
    next_ = base + share;
  }
  return std::min<std::chrono::nanoseconds>(base - now, kLongestPaceWait);
}

Result<std::string> download_url(const std::string& base, const Identity& identity) {
  const std::size_t colon = base.find(':');
  // The colon must come before any '/', '?' or '#', so "/a:b" has no scheme. When none of these
  // occurs, npos is greater than the colon and the test passes.
  const bool has_scheme = colon != std::string::npos && colon > 0 &&
                          base.find_first_of("/?#") > colon;
  if (!has_scheme) return fail("relative URL without a base", FailureKind::InvalidArgument);
  // "host:8080" reads as a scheme with an opaque rest: no path to put the download under.
  if (base.compare(colon + 1, 2, "//") != 0) return fail(tr("адрес сервера"), FailureKind::InvalidArgument);
  std::unique_ptr<CURLU, CurlUrlFree> url(curl_url());
  if (!url) return fail("out of memory", FailureKind::Unavailable);
  if (auto code = curl_url_set(url.get(), CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME); code != CURLUE_OK)
    return fail(curl_url_strerror(code), FailureKind::InvalidArgument);
  char* raw_path = nullptr;
  if (curl_url_get(url.get(), CURLUPART_PATH, &raw_path, 0) != CURLUE_OK || !raw_path)
    return fail(tr("адрес сервера"), FailureKind::InvalidArgument);
  std::string path = std::unique_ptr<char, CurlTextFree>(raw_path).get();
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty() || path.back() != '/') path += '/';
  path += "download/" + encode_segment(identity.d) + "/" + encode_segment(identity.f);
  std::string_view stored = identity.s;
  while (true) {
    const std::size_t slash = stored.find('/');
    const std::string_view piece = stored.substr(0, slash);
    // Dot pieces are left out, since resolving them in an address would climb out of the download
    // path. An empty piece stays, so "a//b" keeps both slashes.
    if (piece != "." && piece != "..") path += "/" + encode_segment(piece);
    if (slash == std::string_view::npos) break;
    stored.remove_prefix(slash + 1);
  }
  // The rest of the address as the reader has it; the path is put in as encoded here, since
  // the reader would change the letter case of its escapes.
  char* raw_query = nullptr;
  std::optional<std::string> query;
  if (curl_url_get(url.get(), CURLUPART_QUERY, &raw_query, 0) == CURLUE_OK && raw_query)
    query = std::unique_ptr<char, CurlTextFree>(raw_query).get();
  // Comes after path and query were copied out, because it wipes them in the handle; what remains
  // is the front of the address, ending in "/".
  if (curl_url_set(url.get(), CURLUPART_PATH, "/", 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_QUERY, nullptr, 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0) != CURLUE_OK)
    return fail(tr("адрес сервера"), FailureKind::InvalidArgument);
  char* whole = nullptr;
  if (auto code = curl_url_get(url.get(), CURLUPART_URL, &whole, 0); code != CURLUE_OK || !whole)
    return fail(curl_url_strerror(code), FailureKind::InvalidArgument);
  std::string address = std::unique_ptr<char, CurlTextFree>(whole).get();
  if (address.ends_with('/')) address.pop_back();
  address += path;
  if (query) address += "?" + *query;
  return address;
}

// The request is taken by value and the download runs to its end in here, which keeps the
// references inside Stream valid.
void hydrate_placeholder(FetchRequest request) {
  const std::filesystem::path path(request.path);
  const std::string name = path.filename().string();
  const EngineParts parts = engine_parts();
  if (!parts.cloud_files) return log_missing_part("слой облачных файлов");
  CloudFiles& cloud_files = *parts.cloud_files;
  ActivityScope activity("download", name, static_cast<std::uint64_t>(std::max<std::int64_t>(request.file_size, 0)));

  const Outcome outcome = download(request, cloud_files, activity.id());
  if (std::holds_alternative<Success>(outcome)) {
    note_recent_hydration(path, now_filetime());
    {
      std::lock_guard lock(DOWNLOAD_ERRORS_LOCK);
      DOWNLOAD_ERRORS.erase(path);
    }
    const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(request.file_size, 0));
    core::log_line(LogLevel::Ok, tr("Скачан: {name} ({size})", {{"name", name}, {"size", format_size(size)}}));
    return;
  }
  // Reached by both kinds of failure, and before the repair starts, since the layer holds the file
  // until the fetch has ended.
  fail_fetch(cloud_files, request);
  if (const auto* error = std::get_if<Error>(&outcome)) {
    std::optional<std::string> previous;
    {
      // The old text is copied out and the new one stored under the lock, while logging waits
      // until it is released. With no previous text the comparison below is unequal, so a first
      // failure is logged.
      std::lock_guard lock(DOWNLOAD_ERRORS_LOCK);
      auto& stored = DOWNLOAD_ERRORS[path];
      if (!stored.empty()) previous = stored;
      stored = error->text;
    }
    if (previous != error->text)
      core::log_line(LogLevel::Error, tr("Не удалось скачать {name}: {error}", {{"name", name}, {"error", error->text}}));
    return;
  }
  const auto& mismatch = std::get<SizeMismatch>(outcome);
  SizeRepair repair{path, request.identity, name, mismatch.server_size, whole_second_write_time(cloud_files, path)};
  try {
    // The thread is detached, so this call returns without waiting out the repair delay.
    std::thread([repair = std::move(repair)] { repair_size_mismatch(repair); }).detach();
  } catch (const std::system_error&) {
    // The fetch has failed already; the next open finds the old size and fails the same way.
    core::log_line(LogLevel::Error, tr("{name}: размер на сервере изменился, исправить не удалось: {error}",
                                       {{"name", name}, {"error", tr("не удалось запустить поток")}}));
  }
}

FetchTimings last_fetch_timings() {
  std::lock_guard lock(LAST_TIMINGS_LOCK);
  return LAST_TIMINGS;
}

// Applies to repairs that have not begun their sleep; one already sleeping keeps the delay it
// read.
void set_size_repair_delay(std::chrono::milliseconds delay) { SIZE_REPAIR_DELAY_MS.store(delay.count()); }

}  // namespace vt::sync
