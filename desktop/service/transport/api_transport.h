// The one HTTP transport of the service client, under both the blocking client (api_client.h)
// and the client of the commands the user waits on (async_api.h): requests, replies and
// failures as plain values, sent through libcurl, with one redirect rule, one scheme rule and
// one stall limit. It knows nothing of sessions; the two clients differ only in their options.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// libcurl's multipart form, for requests whose body is built as one.
struct curl_mime;

namespace vt::service {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Header names and values that must never leave the original origin on a redirect.
inline constexpr std::string_view kApiKeyHeader = "X-API-Key";

struct HttpReply;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HeaderList headers;  // in the order they are sent, after the client's defaults
  std::optional<std::string> body;
  // A multipart form sent in place of `body`, built on the libcurl handle (a CURL*) that sends
  // the request, once per send and once more for each redirect that keeps the body (so it must
  // be able to give its parts again); nullptr when it cannot be built, which fails the send as a
  // builder error. libcurl labels it multipart/form-data with its boundary, and a form whose
  // parts declare their lengths goes with a content length. The transport frees the form.
  std::function<curl_mime*(void* curl)> form;
  // Replaces the client's total time-out for this request.
  std::optional<std::chrono::milliseconds> timeout;
  // Set: the body of the final reply goes here piece by piece as it arrives, with the reply's
  // status and headers, instead of into HttpReply::body. Returning false stops reading; send
  // then gives the reply (status and headers) as if its body had ended there.
  std::function<bool(const HttpReply& head, std::string_view data)> on_body;
  // The size of libcurl's receive buffer for this request, in bytes; 0 leaves its own (16 KiB).
  // A large download reads the socket in fewer, larger pieces with a larger one.
  std::size_t receive_buffer = 0;
  // Set when a step that built the request refused its input (a header value with a control
  // character); sending then fails as a "builder error" without any traffic.
  bool build_failed = false;
};

struct HttpReply {
  long status = 0;
  HeaderList headers;  // of the final reply, names as the server wrote them
  std::string body;

  // The first header of that name, compared without regard to ASCII case.
  std::optional<std::string> header(std::string_view name) const;
};

// Why a request produced no usable reply. The kinds mirror the descriptions callers show
// inside their own translated messages; the cause flags let the upload routing tell a host
// that cannot be reached from one that answered badly.
enum class HttpErrorKind {
  Builder,   // the request could not be built: address or header value refused
  Send,      // no reply: connect, name resolution, TLS set-up, time-out, connection closed
  Redirect,  // too many redirects, or a redirect to an address that cannot be followed
  Body,      // the reply started but its body broke off
};

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::Send;
  std::string url;            // empty when the address is unknown (builder errors)
  bool connect_failed = false;
  bool timed_out = false;     // the stall limit or the connect time-out ran out
  long status = 0;            // for Body: the status of the reply whose body broke off
  std::string cause;          // libcurl's own words, for diagnostics only

  // The English description shown inside messages, e.g.
  // "error sending request for url (https://host/path)".
  std::string description() const;
};

using HttpOutcome = std::variant<HttpReply, HttpError>;

inline const HttpReply* reply_of(const HttpOutcome& outcome) { return std::get_if<HttpReply>(&outcome); }
inline const HttpError* error_of(const HttpOutcome& outcome) { return std::get_if<HttpError>(&outcome); }

// Which reply bodies a client reads. A client that decodes only successful replies leaves the
// body of any other status unread (and the connection is then not reused).
enum class BodyReading { All, Only200 };

struct HttpClientOptions {
  HeaderList default_headers;  // sent first on every request
  std::chrono::seconds connect_timeout{0};  // 0: libcurl's own default
  // From the start of connecting until the last byte of the last redirect's body; 0: none.
  std::chrono::milliseconds total_timeout{0};
  BodyReading read_bodies = BodyReading::All;
  // A transfer is cut when it moves fewer than `stall_min_bytes_per_second` for
  // `stall_time`, and never while it keeps moving; 0 s turns the limit off.
  long stall_min_bytes_per_second = 1;
  std::chrono::seconds stall_time{60};
  int max_redirects = 10;
};

// A blocking client. Any thread may send through it; connections are reused within one
// client and never between clients. TLS peer and host checks are always on.
class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;

  const HttpClientOptions& options() const { return options_; }

  // Sends the request and reads the reply. Only http and https addresses are sent to, and
  // redirects are followed up to `max_redirects`, to http and https addresses only. The
  // X-API-Key header goes along only to the scheme, host and port the request was made for,
  // or to https on the same host when the request was made over http (an upgrade); every
  // other hop, and every hop after it, gets the request without it.
  HttpOutcome send(const HttpRequest& request) const;

 private:
  struct Pool;
  HttpClientOptions options_;
  std::unique_ptr<Pool> pool_;
};

// True when every byte may stand in a header value: tab, 32 to 126, or 128 and above.
bool is_valid_header_value(std::string_view value);

// Adds X-API-Key with the key as its value. A key that is no valid header value marks the
// request as failed, so that sending it gives a "builder error" and sends nothing; the key
// itself is never copied anywhere it could be printed.
void with_api_key_header(HttpRequest& request, std::string_view key);

// Replaces the system's certificate roots with these PEM certificates for every client of
// the process; the empty text goes back to the system's roots. Tests use it to trust the
// development service's own certificate; the program never calls it.
void use_trusted_roots(std::string pem);

// Sends `text` as the body, labelled "application/json" unless the request names its own
// Content-Type.
void with_json_text(HttpRequest& request, std::string text);

}  // namespace vt::service
