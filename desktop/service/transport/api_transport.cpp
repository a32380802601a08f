/*
 * Sends HTTP requests through libcurl and turns each result into a plain reply or error.
 * `HttpClient::send` refuses bad headers, methods and addresses before any traffic, borrows a
 * handle from the client's pool and calls `perform_hop` once for each address in the redirect
 * chain. Redirects are followed here, not by libcurl, because each hop needs a decision on the
 * key, the method and the body. During a hop the libcurl callbacks fill a `Received`, which
 * becomes the reply. The trusted roots are shared by the whole process under a mutex, while the
 * handles belong to one client.
 */
#include "desktop/service/transport/api_transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <string>

namespace vt::service {
namespace {

struct CurlSlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHeaders = std::unique_ptr<curl_slist, CurlSlistFree>;

struct CurlUrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlFree>;

std::mutex TRUSTED_ROOTS_MUTEX;
std::string TRUSTED_ROOTS;  // guarded by TRUSTED_ROOTS_MUTEX; empty: the system's roots

// Returns a copy, so the lock is not held during a transfer and a later `use_trusted_roots` cannot
// change the text in use.
std::string trusted_roots() {
  std::lock_guard lock(TRUSTED_ROOTS_MUTEX);
  return TRUSTED_ROOTS;
}

// libcurl needs its global set-up before the first handle is made. The client's constructor calls
// this, and constructors running at the same time wait until the set-up is done.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Works on ASCII alone, so the result does not depend on the locale, and other bytes pass
// unchanged.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// Refuses the empty name, blanks, control characters, bytes from 127 up and the listed separators.
// A colon inside a name would move the border between name and value. `send` puts the method
// through the same check.
bool is_valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return c > 32 && c < 127 && c != ':' && c != '(' && c != ')' && c != ',' && c != ';' && c != '"';
  });
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // libcurl hands over each header line with its line end, so the back loses CR and LF as well: "
  // a\r\n" gives "a".
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// Equality compares plain text, so `origin_of` must lower-case the host and always fill in the
// port.
struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

// libcurl allocates the text and the caller must free it with `curl_free`, hence the copy. A part
// the address does not have gives nullopt.
std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, flags) != CURLUE_OK || !value) return std::nullopt;
  std::string copy(value);
  curl_free(value);
  return copy;
}

bool is_web_scheme(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

// The key goes along within the origin the request was made for, and on an upgrade of an http
// request to https on the same host (the port then changes with the scheme).
bool key_may_follow(const Origin& first, const Origin& next) {
  if (next == first) return true;
  return first.scheme == "http" && next.scheme == "https" && next.host == first.host;
}

// The absolute address a Location header points to, read against the address that answered.
std::optional<std::string> resolve_location(const std::string& current, const std::string& location) {
  CurlUrl url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, current.c_str(), 0) != CURLUE_OK) return std::nullopt;
  if (curl_url_set(url.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) return std::nullopt;
  return url_part(url.get(), CURLUPART_URL);
}

// The scheme, host and port of an absolute http(s) address; nothing when it does not parse.
std::optional<Origin> origin_of(const std::string& address) {
  CurlUrl url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  auto host = url_part(url.get(), CURLUPART_HOST);
  auto port = url_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  std::string lower_host = *host;
  std::transform(lower_host.begin(), lower_host.end(), lower_host.begin(), ascii_lower);
  return Origin{*scheme, lower_host, *port};
}

// True for failures to resolve a name, to connect or to set up TLS. A connect time-out is not
// among them: libcurl reports it as `CURLE_OPERATION_TIMEDOUT`, which sets `timed_out` instead.
bool is_connect_failure(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return true;
    default:
      return false;
  }
}

// What the callbacks and `perform_hop` share during one hop. The callbacks get it as a raw
// pointer, so it must stay in place until the transfer has ended.
struct Received {
  HttpReply reply;
  CURL* handle = nullptr;
  BodyReading read_bodies = BodyReading::All;
  bool skipped_body = false;  // the status was not one whose body is read
  const std::function<bool(const HttpReply&, std::string_view)>* sink = nullptr;
  bool sink_stopped = false;
};

// Called for each piece of the body. Returning fewer bytes than were given makes libcurl stop with
// `CURLE_WRITE_ERROR`; `skipped_body` and `sink_stopped` tell `perform_hop` that the stop was
// intended.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* received = static_cast<Received*>(user);
  if (received->read_bodies == BodyReading::Only200) {
    long status = 0;
    curl_easy_getinfo(received->handle, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
      received->skipped_body = true;
      return 0;  // ends the transfer: the rest of this body is never read
    }
  }
  // `sink` points at the request's `on_body` even when no function was set there, so both the
  // pointer and the function are tested.
  if (received->sink && *received->sink) {
    long status = 0;
    curl_easy_getinfo(received->handle, CURLINFO_RESPONSE_CODE, &status);
    // A redirect's own body is never what the caller asked for.
    const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    if (!redirect) {
      // `perform_hop` fills in the status only after the transfer, but the sink is promised it
      // with every piece.
      received->reply.status = status;
      if (!(*received->sink)(received->reply, std::string_view(data, size * count))) {
        received->sink_stopped = true;
        return 0;
      }
      return size * count;
    }
  }
  // A redirect's body ends up here even when a sink is set. If the redirect has no Location,
  // `send` returns it with this body.
  received->reply.body.append(data, size * count);
  return size * count;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& headers = static_cast<Received*>(user)->reply.headers;
  std::string_view line(data, size * count);
  // Each status line starts a new reply (an interim 100 Continue comes before the real one).
  if (line.starts_with("HTTP/")) {
    headers.clear();
    return size * count;
  }
  auto colon = line.find(':');
  // The blank line that ends the headers has no colon and is passed over.
  if (colon == std::string_view::npos) return size * count;
  headers.emplace_back(std::string(trim_blanks(line.substr(0, colon))), std::string(trim_blanks(line.substr(colon + 1))));
  return size * count;
}

// One hop of a request, as the redirect loop sees it.
struct Hop {
  std::string method;
  std::string url;
  // Borrowed: the body belongs to the request and the form to `send`. Both become null once a
  // redirect has turned the request into one without a body.
  const std::string* body = nullptr;
  curl_mime* form = nullptr;
  bool with_key = true;
  bool with_content_headers = true;
};

}  // namespace

std::optional<std::string> HttpReply::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (equals_ignoring_case(key, name)) return value;
  return std::nullopt;
}

std::string HttpError::description() const {
  std::string text;
  switch (kind) {
    case HttpErrorKind::Builder: text = "builder error"; break;
    case HttpErrorKind::Send: text = "error sending request"; break;
    case HttpErrorKind::Redirect: text = "error following redirect"; break;
    case HttpErrorKind::Body: text = "request or response body error"; break;
  }
  if (!url.empty()) text += " for url (" + url + ")";
  return text;
}

// A line break in a value would begin a header line of its own. The empty value passes, and
// `perform_hop` sends it in a special form.
bool is_valid_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](unsigned char c) { return c == '\t' || (c >= 32 && c != 127); });
}

// Idle easy handles of one client. A handle keeps its connections between requests, so a
// client reuses connections; a handle is used by one thread at a time.
struct HttpClient::Pool {
  std::mutex mutex;
  std::vector<CURL*> idle;

  // Frees idle handles only. A handle on loan is not in the list, so no `send` may still be
  // running when the client goes.
  ~Pool() {
    for (CURL* handle : idle) curl_easy_cleanup(handle);
  }
  CURL* take() {
    {
      std::lock_guard lock(mutex);
      // The handle returned last goes out first, as its connections are the likeliest to be still
      // open. With none idle a new one is made, so the pool grows to the largest number of sends
      // at one time.
      if (!idle.empty()) {
        CURL* handle = idle.back();
        idle.pop_back();
        return handle;
      }
    }
    return curl_easy_init();
  }
  void give_back(CURL* handle) {
    // Clears the options, among them pointers into finished calls, but keeps the open connections.
    // The handle is not in the list yet, so this needs no lock.
    curl_easy_reset(handle);
    std::lock_guard lock(mutex);
    idle.push_back(handle);
  }
};

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)), pool_(std::make_unique<Pool>()) {
  init_curl_once();
}

// Defined here because destroying `pool_` needs the full type `Pool`, which the header only
// declares.
HttpClient::~HttpClient() = default;
// The moved-from client has no pool left, so it may only be destroyed or assigned to.
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

void with_api_key_header(HttpRequest& request, std::string_view key) {
  if (!is_valid_header_value(key)) {
    request.build_failed = true;
    return;
  }
  request.headers.emplace_back(std::string(kApiKeyHeader), std::string(key));
}

// `perform_hop` reads the roots once per hop, so a hop under way keeps the ones it began with.
void use_trusted_roots(std::string pem) {
  std::lock_guard lock(TRUSTED_ROOTS_MUTEX);
  TRUSTED_ROOTS = std::move(pem);
}

void with_json_text(HttpRequest& request, std::string text) {
  request.body = std::move(text);
  // Looks only at headers already present, so a caller with a Content-Type of its own must add it
  // before this call; one added later would be a second.
  auto named = std::any_of(request.headers.begin(), request.headers.end(),
                           [](const auto& header) { return equals_ignoring_case(header.first, "Content-Type"); });
  if (!named) request.headers.emplace_back("Content-Type", "application/json");
}

namespace {

// Gives the handle back on whichever path `send` returns. A copy would give it back twice, so it
// is built in place.
struct Lease {
  CURL* handle;
  std::function<void(CURL*)> release;
  ~Lease() {
    if (handle) release(handle);
  }
};

// Sends one request to one address, without following redirects. The handle must be new or freshly
// reset, as only the options that differ from libcurl's defaults are set. A `timeout` of 0 means
// no limit.
HttpOutcome perform_hop(CURL* curl, const HttpClientOptions& options, const HttpRequest& request, const Hop& hop,
                        std::chrono::milliseconds timeout) {
  CurlHeaders headers;
  bool has_content_type = false;
  bool headers_complete = true;
  auto add_line = [&](const std::string& line) {
    // On success libcurl returns the head of the list, which after the first line is the very list
    // `headers` owns. Ownership is therefore released before the reset, which would otherwise free
    // the list just extended. On failure the old list stays valid and owned.
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (!grown) {
      headers_complete = false;
      return;
    }
    (void)headers.release();
    headers.reset(grown);
  };
  // "Name;" is how libcurl is told to send a header with an empty value.
  auto add_header = [&](const std::string& name, const std::string& value) {
    add_line(value.empty() ? name + ";" : name + ": " + value);
  };
  for (const auto& [name, value] : options.default_headers) add_header(name, value);
  for (const auto& [name, value] : request.headers) {
    if (!hop.with_key && equals_ignoring_case(name, kApiKeyHeader)) continue;
    bool content_header = equals_ignoring_case(name, "Content-Type") || equals_ignoring_case(name, "Content-Length");
    // These headers describe a body that the redirect has dropped.
    if (content_header && !hop.with_content_headers) continue;
    if (equals_ignoring_case(name, "Content-Type")) has_content_type = true;
    add_header(name, value);
  }
  // "Name:" removes a header libcurl would add by itself: it would otherwise label every POST
  // as a form and hold bodies over 1 MiB back for a "100 Continue" some servers never send.
  if (!has_content_type && !hop.form) add_line("Content-Type:");
  add_line("Expect:");
  // A list cut short could lack a header the service needs, so nothing is sent.
  if (!headers_complete) return HttpError{HttpErrorKind::Builder, {}, false, false, 0, "out of memory"};

  // This and the error buffer live in this call, yet the handle still points at them on return. It
  // must be reset before its next use, as `send` does between hops and `give_back` at the end.
  Received received;
  received.handle = curl;
  received.read_bodies = options.read_bodies;
  received.sink = &request.on_body;
  char error_text[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, hop.url.c_str());
  // Keeps libcurl from using signals for its time-outs, which is not safe with several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  // 2 requires the certificate to name the host being asked.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  const std::string roots = trusted_roots();
  if (!roots.empty()) {
    // libcurl takes its own copy, so `roots` need not outlive this block. The cast is there only
    // because the field is not const.
    curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_COPY};
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
  }
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &received);
  if (request.receive_buffer > 0) {
    // Capped before the cast, since `long` has 32 bits on Windows.
    const std::size_t receive_buffer = std::min<std::size_t>(request.receive_buffer, CURL_MAX_READ_SIZE);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(receive_buffer));
  }
  if (options.connect_timeout.count() > 0)
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connect_timeout.count()));
  if (timeout.count() > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  if (options.stall_time.count() > 0) {
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, options.stall_min_bytes_per_second);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_time.count()));
  }

  // A GET or a HEAD goes out without a body or form, even when the request carries one.
  if (hop.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (hop.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    // Replaces only the name of the method; the form or the body fields below make it a transfer
    // with a body. A DELETE without a body skips both and is sent like a GET under its own name.
    if (hop.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    if (hop.form) {
      curl_easy_setopt(curl, CURLOPT_MIMEPOST, hop.form);
    } else if (hop.body || hop.method == "POST") {
      static const std::string empty;
      // libcurl keeps only the pointer, so the text must live until the transfer ends. The size is
      // given separately, so the body may contain zero bytes. A POST without a body sends length
      // 0.
      const std::string& body = hop.body ? *hop.body : empty;
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    }
  }

  CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // A write error counts as success only when `on_body` asked for the stop; the reply then holds
  // what had arrived.
  if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && (received.skipped_body || received.sink_stopped))) {
    received.reply.status = status;
    return std::move(received.reply);
  }

  HttpError error;
  error.url = hop.url;
  // The buffer holds the more detailed text, but libcurl may leave it empty.
  error.cause = error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(code));
  error.timed_out = code == CURLE_OPERATION_TIMEDOUT;
  error.connect_failed = is_connect_failure(code);
  // The status tells how far the exchange got. A connection lost halfway through a 200 gives
  // `Body` with status 200; one lost before any status (0) or after an interim 100 gives `Send`.
  if (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL) {
    error.kind = HttpErrorKind::Builder;
  } else if (status >= 200) {
    error.kind = HttpErrorKind::Body;
    error.status = status;
  } else {
    error.kind = HttpErrorKind::Send;
  }
  return error;
}

// Other 3xx replies, such as 304, go back to the caller as they are.
bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

HttpOutcome HttpClient::send(const HttpRequest& request) const {
  if (request.build_failed) return HttpError{HttpErrorKind::Builder, {}, false, false, 0, "a header value was refused"};
  for (const auto& headers : {&options_.default_headers, &request.headers})
    for (const auto& [name, value] : *headers)
      if (!is_valid_header_name(name) || !is_valid_header_value(value))
        return HttpError{HttpErrorKind::Builder, {}, false, false, 0, "invalid header"};
  if (!is_valid_header_name(request.method))
    return HttpError{HttpErrorKind::Builder, {}, false, false, 0, "invalid method"};

  // Kept for the whole chain: each later hop is compared with the first origin, not with the one
  // before it.
  auto first_origin = origin_of(request.url);
  if (!first_origin) return HttpError{HttpErrorKind::Builder, {}, false, false, 0, "the address does not parse"};
  if (!is_web_scheme(first_origin->scheme))
    return HttpError{HttpErrorKind::Builder, request.url, false, false, 0, "the address is not http or https"};

  // Declared before the lease, so the form outlives every use of the handle that sends it.
  std::unique_ptr<curl_mime, decltype(&curl_mime_free)> form(nullptr, &curl_mime_free);
  Lease lease{pool_->take(), [pool = pool_.get()](CURL* handle) { pool->give_back(handle); }};
  if (!lease.handle) return HttpError{HttpErrorKind::Builder, {}, false, false, 0, "libcurl could not start"};
  if (request.form) {
    form.reset(request.form(lease.handle));
    if (!form) return HttpError{HttpErrorKind::Builder, {}, false, false, 0, "the form could not be built"};
  }

  // The total time-out covers the whole chain of redirects, not each hop anew.
  using Clock = std::chrono::steady_clock;
  // A request's own value wins even when it is 0, which switches the limit off for that request.
  const std::chrono::milliseconds total = request.timeout.value_or(options_.total_timeout);
  const std::optional<Clock::time_point> deadline =
      total.count() > 0 ? std::optional<Clock::time_point>(Clock::now() + total) : std::nullopt;

  Hop hop{request.method, request.url, request.body ? &*request.body : nullptr, form.get(), true, true};
  for (int redirects = 0;; ++redirects) {
    std::chrono::milliseconds left{0};
    if (deadline) {
      // The cast drops fractions, so less than 1 ms left counts as run out. That matters because
      // libcurl would take 0 as no limit.
      left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) return HttpError{HttpErrorKind::Send, hop.url, false, true, 0, "the total time-out ran out"};
    }
    HttpOutcome outcome = perform_hop(lease.handle, options_, request, hop, left);
    const HttpReply* reply = reply_of(outcome);
    if (!reply || !is_followed_redirect(reply->status)) return outcome;
    auto location = reply->header("Location");
    // Without a target there is nothing to follow, so the redirect itself is the reply.
    if (!location) return outcome;
    auto next = resolve_location(hop.url, *location);
    auto next_origin = next ? origin_of(*next) : std::nullopt;
    if (!next_origin || !is_web_scheme(next_origin->scheme))
      return HttpError{HttpErrorKind::Redirect, hop.url, false, false, 0, "redirect to an address that cannot be followed"};
    // With a limit of 10, ten redirects are followed and the eleventh fails, after eleven
    // transfers.
    if (redirects >= options_.max_redirects)
      return HttpError{HttpErrorKind::Redirect, hop.url, false, false, 0, "too many redirects"};
    // The key belongs to the service that was asked; once it has been left behind on the way
    // it stays behind, even if the chain comes back.
    hop.with_key = hop.with_key && key_may_follow(*first_origin, *next_origin);
    // A 303 turns all methods but HEAD into GET, while 301 and 302 do so only for POST. A PUT
    // answered with 302, and any request answered with 307 or 308, keeps its method and body.
    if (reply->status == 303 || ((reply->status == 301 || reply->status == 302) && hop.method == "POST")) {
      if (hop.method != "HEAD") hop.method = "GET";
      hop.body = nullptr;
      hop.form = nullptr;
      hop.with_content_headers = false;
    }
    hop.url = std::move(*next);
    // Removes the last hop's method, body and pointers but keeps its connections. It also comes
    // before the old form is freed below, so the handle no longer refers to it.
    curl_easy_reset(lease.handle);
    // libcurl does not reliably rewind a form that an earlier transfer on the handle has read,
    // so a redirect that keeps the body sends a form built afresh.
    if (hop.form) {
      form.reset(request.form(lease.handle));
      if (!form) return HttpError{HttpErrorKind::Builder, {}, false, false, 0, "the form could not be built"};
      hop.form = form.get();
    }
  }
}

}  // namespace vt::service
