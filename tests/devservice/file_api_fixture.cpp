/*
 * Starts a development service on the fixture's folder and talks to it over HTTP, so that tests
 * see what a real client would. SetUp brings up client and service and then issues a key, which
 * file API requests carry unless told otherwise; control requests carry none. The request helpers
 * build a request and hand it to send, which turns either outcome, reply or error, into one Reply.
 * The change feed readers are built on top of these. Whenever the service goes down, the client
 * has to be released before it.
 */
#include "tests/devservice/file_api_fixture.h"

#include <algorithm>
#include <cctype>

#include "desktop/service/api/api_client.h"

namespace vt::devservice::testing {

// Header names are compared without regard to case, as HTTP requires, and the first match wins. An
// absent header gives no value, which differs from a header that is present but empty.
std::optional<std::string> Reply::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    // Equal lengths are checked first, since std::equal is given no end for the second name and
    // would otherwise read past it.
    if (key.size() == name.size() &&
        std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
      return value;
  }
  return std::nullopt;
}

// Keeps letters, digits and the four marks that need no encoding in a URL, and writes every other
// byte as %XX: "a b&c" becomes "a%20b%26c".
std::string query_encode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Unsigned on purpose: a negative char from non-ASCII text would be invalid for isalnum and
  // would index outside the hex table.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

void FileApiTest::SetUp() {
  ASSERT_FALSE(folder_.path().empty());
  start();
  // Issued straight through the service's state, because there is no key yet to make a request
  // with.
  auto issued = service_->state().issue_key("demo", "Test", KeyKind::Plain);
  ASSERT_TRUE(issued);
  key_ = *issued;
}

// The client goes first: its open connections would keep the service's workers waiting.
void FileApiTest::TearDown() {
  client_.reset();
  service_.reset();
}

void FileApiTest::start() {
  service::HttpClientOptions client_options;
  client_options.connect_timeout = std::chrono::seconds(10);
  // A guard against a hung service only: a loaded machine can keep a healthy answer silent for
  // tens of seconds.
  client_options.stall_time = std::chrono::seconds(120);
  client_ = std::make_unique<service::HttpClient>(client_options);
  Options options{folder_.path()};
  // Passed by address, so the fixture's clock must outlive the service.
  options.clock = &clock_;
  auto started = DevService::start(options);
  ASSERT_TRUE(started) << started.error().message;
  service_ = std::move(*started);
}

// Runs start again but not SetUp: the folder and key_ stay the same, so later calls work only if
// the service finds its files and the issued key in that folder.
void FileApiTest::restart() {
  client_.reset();
  service_.reset();
  start();
}

// Nothing is encoded here, so names with spaces or other scripts appear as they are.
std::string FileApiTest::url_of(const std::string& domain, const std::string& folder, const std::string& stored) const {
  return service_->cdn_base() + "/" + domain + "/" + folder + "/" + stored;
}

Reply FileApiTest::send(service::HttpRequest request, bool parse) {
  Reply reply;
  service::HttpOutcome outcome = client_->send(request);
  // On an error only the status and the error are filled in. A body that broke off can therefore
  // show status 200 with empty text, headers and data.
  if (const auto* error = service::error_of(outcome)) {
    reply.error = *error;
    reply.status = error->status;
    return reply;
  }
  const auto* got = service::reply_of(outcome);
  reply.status = got->status;
  reply.body = got->body;
  reply.headers = got->headers;
  if (parse) reply.data = json::parse(reply.body, nullptr, /*allow_exceptions=*/false);
  // Text that is not JSON parses to a discarded value. Making it null lets tests query data
  // without first checking what kind of body came back.
  if (reply.data.is_discarded()) reply.data = nullptr;
  return reply;
}

Reply FileApiTest::call(const std::string& method, const std::string& path, const std::optional<json>& body,
                        const std::optional<std::string>& key, const std::string& base) {
  service::HttpRequest request;
  request.method = method;
  request.url = (base.empty() ? api() : base) + path;
  // Three cases: no value uses the fixture's key, an empty string sends none, and other text is
  // sent as the key.
  const std::string used = key.value_or(key_);
  if (!used.empty()) service::with_api_key(request, used);
  if (body) service::with_json_body(request, *body);
  return send(std::move(request));
}

Reply FileApiTest::get_with(const std::string& path, const service::HeaderList& headers, bool parse) {
  service::HttpRequest request;
  request.url = api() + path;
  service::with_api_key(request, key_);
  request.headers.insert(request.headers.end(), headers.begin(), headers.end());
  return send(std::move(request), parse);
}

// Takes the body and its type as they are, so a test can send content that with_json_body would
// not produce.
Reply FileApiTest::raw_post(const std::string& path, const std::string& content_type, std::string body) {
  service::HttpRequest request;
  request.method = "POST";
  request.url = api() + path;
  service::with_api_key(request, key_);
  request.headers.emplace_back("Content-Type", content_type);
  request.body = std::move(body);
  return send(std::move(request));
}

Reply FileApiTest::control(const std::string& method, const std::string& path, const std::optional<json>& body) {
  service::HttpRequest request;
  request.method = method;
  request.url = control_base() + path;
  if (body) service::with_json_body(request, *body);
  return send(std::move(request));
}

Reply FileApiTest::form(const std::string& method, const std::string& url, const std::vector<FormPart>& parts,
                        const std::optional<std::string>& key) {
  // Part values are inserted unescaped, so none of them may contain this boundary.
  const std::string boundary = "vt-test-boundary-5d41402abc4b2a76";
  std::string body;
  for (const auto& part : parts) {
    // Each part ends with its own line break, which is why the delimiter starts without one. The
    // closing delimiter is marked by two more dashes.
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + part.name + "\"";
    if (part.filename) body += "; filename=\"" + *part.filename + "\"";
    body += "\r\n\r\n" + part.value + "\r\n";
  }
  body += "--" + boundary + "--\r\n";
  service::HttpRequest request;
  request.method = method;
  request.url = url;
  const std::string used = key.value_or(key_);
  if (!used.empty()) service::with_api_key(request, used);
  request.headers.emplace_back("Content-Type", "multipart/form-data; boundary=" + boundary);
  request.body = std::move(body);
  return send(std::move(request));
}

json FileApiTest::put_file(const std::string& domain, const std::string& folder, const std::string& path,
                           const std::string& content) {
  Reply reply = control("POST", "/files", json{{"domain", domain}, {"folder", folder}, {"path", path}, {"content", content}});
  // An expectation, because the fatal assertions of GoogleTest cannot be used in a function that
  // returns a value.
  EXPECT_EQ(reply.status, 200) << reply.body;
  return reply.data.value("file", json());
}

std::vector<json> FileApiTest::feed(std::optional<std::string>& cursor, int limit) {
  std::vector<json> records;
  // The bound ends the loop even if the feed never stops reporting more pages.
  for (int pages = 0; pages < 100000; ++pages) {
    std::string path = "/sync/changes?limit=" + std::to_string(limit);
    if (cursor) path += "&cursor=" + query_encode(*cursor);
    Reply page = get(path);
    EXPECT_EQ(page.status, 200) << page.body;
    // A failed page has no records or next cursor to read, so what was gathered so far is returned
    // and cursor stays at the last good page.
    if (page.status != 200) break;
    for (const auto& change : page.data["changes"]) records.push_back(change);
    // Moved on before has_more is tested, so the caller is left with the position after the final
    // page and can resume from there.
    cursor = page.data["next_cursor"].get<std::string>();
    if (!page.data.value("has_more", false)) break;
  }
  return records;
}

// Reads the whole listing and keeps only its end position, so a later feed from it returns just
// what changed since. The result is empty if the first page already failed.
std::string FileApiTest::head_cursor() {
  std::optional<std::string> cursor;
  feed(cursor);
  return cursor.value_or("");
}

}  // namespace vt::devservice::testing
