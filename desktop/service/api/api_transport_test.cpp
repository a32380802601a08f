/*
 * Exercises the blocking HTTP client with the program's own settings against the development
 * service's listeners. A test builds a request, adds a key, JSON body or form, sends it, and then
 * compares the outcome with the requests the service logged, which reveal the headers and the
 * redirect hops. An outcome holds either a reply or an error, and reply_of and error_of give a
 * null pointer for the one that is absent. Scripted rules supply the redirects, delays and broken
 * timings. The log grows until it is cleared, so tests with several cases clear it before they
 * count entries.
 */
#include "desktop/service/transport/api_transport.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <thread>

#include "base/build_settings.h"
#include "desktop/service/api/api_client.h"
#include "desktop/service/api/api_test_service.h"
#include "desktop/service/transport/tls_test_support.h"

namespace vt::service {
namespace {

using devservice::Rule;
using testing::ServiceTest;

class TransportTest : public ServiceTest {
 protected:
  // Carries no key and no body; a test adds these itself, so a header found in the log can be
  // traced to the step that put it there.
  HttpRequest request(std::string method, const std::string& path) {
    HttpRequest r;
    r.method = std::move(method);
    r.url = service().api_base() + path;
    return r;
  }
};

TEST_F(TransportTest, EveryRequestCarriesTheProgramHeaders) {
  // Must come before api_client(), because the language is read into the default headers when the
  // options are built.
  core::set_current_language("de");
  auto client = api_client();
  const std::string key = issue_key();

  HttpRequest with_body = request("POST", "/echo");
  with_api_key(with_body, key);
  // A list of pairs that start with a string becomes a JSON object, and its members are sorted, so
  // "n" is logged before "name" although it is written second.
  with_json_body(with_body, {{"name", "a b"}, {"n", 1}});
  HttpRequest bare_post = request("POST", "/echo");
  HttpRequest own_type = request("PATCH", "/echo");
  // The lower-case name shows that an existing content type is recognised whatever its case;
  // with_json_body must then leave "text/plain" alone.
  own_type.headers.emplace_back("content-type", "text/plain");
  with_json_body(own_type, {1, 2});

  for (const auto& r : {with_body, bare_post, own_type}) ASSERT_TRUE(reply_of(client->send(r)));

  auto log = requests();
  ASSERT_EQ(log.size(), 3u);
  for (const auto& seen : log) {
    EXPECT_EQ(seen.headers.at("user-agent"), build::kUserAgent);
    EXPECT_EQ(seen.headers.at("accept-language"), "de");
    // libcurl can add an Expect header of its own to requests with a body; none may reach the
    // service.
    EXPECT_FALSE(seen.headers.contains("expect"));
  }
  EXPECT_EQ(log[0].headers.at("x-api-key"), key);
  EXPECT_EQ(log[0].headers.at("content-type"), "application/json");
  EXPECT_EQ(log[0].body, R"({"n":1,"name":"a b"})");
  // A POST without a body is not labelled as a form.
  EXPECT_FALSE(log[1].headers.contains("content-type"));
  // The key belongs to a single request, so the one sent earlier through the same client must not
  // show up here.
  EXPECT_FALSE(log[1].headers.contains("x-api-key"));
  EXPECT_EQ(log[2].method, "PATCH");
  EXPECT_EQ(log[2].headers.at("content-type"), "text/plain");
  EXPECT_EQ(log[2].body, "[1,2]");
}

TEST_F(TransportTest, AKeyWithAControlCharacterIsRefusedBeforeAnythingIsSent) {
  struct Case {
    std::string key;
    bool sent;
  };
  // Tab is the one control character let through. The explicit length 8 keeps the text after the
  // NUL, which would otherwise end the string at "nul".
  const Case cases[] = {
      {"line\nbreak", false}, {"carriage\rreturn", false}, {std::string("nul\0byte", 8), false},
      {"unit\x1fsep", false}, {"del\x7f", false},          {"tab\tinside", true},
      {"ключ-ü", true},       {"plain-key", true},
  };
  auto client = api_client();
  for (const auto& c : cases) {
    // Without this, a request from an earlier accepted key would spoil the empty and single-entry
    // checks below.
    service().control().clear_requests();
    HttpRequest r = request("GET", "/version");
    with_api_key(r, c.key);
    HttpOutcome outcome = client->send(r);
    if (!c.sent) {
      ASSERT_TRUE(error_of(outcome)) << c.key;
      EXPECT_EQ(error_of(outcome)->description(), "builder error");
      EXPECT_TRUE(requests().empty());
      continue;
    }
    ASSERT_TRUE(reply_of(outcome)) << c.key;
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0].headers.at("x-api-key"), c.key);  // non-ASCII travels as UTF-8 bytes
  }
}

TEST_F(TransportTest, FailuresAreDescribedByKindAndAddress) {
  const std::string upload = service().upload_base();
  ASSERT_TRUE(service().set_upload_host_open(false));
  struct Case {
    std::string url;
    HttpErrorKind kind;
    std::string description;
    bool connect_failed;
  };
  // The description names the address for the failed connection and for the ftp and gopher rows,
  // but not for text that is no valid URL, nor for the file address. Callers put this text into
  // their messages, so the exact wording matters. connect_failed is set just for the closed
  // listener, where no connection could be made.
  const Case cases[] = {
      {upload + "/upload", HttpErrorKind::Send, "error sending request for url (" + upload + "/upload)", true},
      {"http://[::1", HttpErrorKind::Builder, "builder error", false},
      {"no address at all", HttpErrorKind::Builder, "builder error", false},
      {"ftp://127.0.0.1/file", HttpErrorKind::Builder, "builder error for url (ftp://127.0.0.1/file)", false},
      {"gopher://127.0.0.1/1", HttpErrorKind::Builder, "builder error for url (gopher://127.0.0.1/1)", false},
      {"file:///etc/passwd", HttpErrorKind::Builder, "builder error", false},
  };
  auto client = api_client();
  for (const auto& c : cases) {
    HttpRequest r;
    r.url = c.url;
    HttpOutcome outcome = client->send(r);
    const HttpError* error = error_of(outcome);
    ASSERT_TRUE(error) << c.url;
    EXPECT_EQ(error->kind, c.kind) << c.url;
    EXPECT_EQ(error->description(), c.description);
    EXPECT_EQ(error->connect_failed, c.connect_failed) << c.url;
  }
}

TEST_F(TransportTest, RedirectsKeepTheKeyOnlyWithinTheOrigin) {
  const std::string key = issue_key();
  script(Rule{.listener = "api", .path = "/same", .status = 302, .headers = {{"Location", "/version"}}});
  script(Rule{.listener = "api", .path = "/away", .status = 307,
              .headers = {{"Location", service().upload_base() + "/landing"}}});
  // Back to the first origin after a detour: the key stays dropped.
  script(Rule{.listener = "upload", .path = "/landing", .status = 302,
              .headers = {{"Location", service().api_base() + "/version"}}});
  auto client = api_client();

  // Clearing the log first makes it hold one redirect chain, so entry 0 is the starting request
  // and later entries are its hops.
  auto send = [&](const std::string& path) {
    service().control().clear_requests();
    HttpRequest r = request("GET", path);
    with_api_key(r, key);
    return client->send(r);
  };

  HttpOutcome same = send("/same");
  ASSERT_TRUE(reply_of(same));
  EXPECT_EQ(reply_of(same)->status, 200);
  auto log = requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].path, "/version");
  EXPECT_EQ(log[1].headers.at("x-api-key"), key);

  HttpOutcome away = send("/away");
  ASSERT_TRUE(reply_of(away));
  EXPECT_EQ(reply_of(away)->status, 200);
  log = requests();
  // The three entries are /away on the api listener, /landing on the upload listener and /version
  // on the api listener again. The last hop is back at the starting origin, yet must still lack
  // the key; the User-Agent, unlike the key, stays on the hops.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].headers.at("x-api-key"), key);
  for (size_t i = 1; i < log.size(); ++i) {
    EXPECT_FALSE(log[i].headers.contains("x-api-key")) << log[i].listener << log[i].path;
    EXPECT_EQ(log[i].headers.at("user-agent"), build::kUserAgent);
  }
}

TEST_F(TransportTest, TheKeyFollowsOnlyToItsOriginOrAnUpgradeToHttps) {
  const std::string certificate = testing::site_certificate(service().site_base());
  ASSERT_FALSE(certificate.empty());
  // The site listener speaks https with this certificate, so it has to be trusted before the
  // client connects there, or the handshake would fail before any header could be checked.
  use_trusted_roots(certificate);
  const std::string key = issue_key();
  const std::string api = service().api_base();
  const std::string site = service().site_base();
  const std::string api_port = api.substr(api.rfind(':') + 1);
  struct Case {
    const char* what;
    std::string from_listener, from;
    std::string to_listener, to;
    bool key_follows;
  };
  // An origin is scheme, host and port together. A different port is accepted when http moves up
  // to https on the same host, but not between two http addresses. The last row reaches the same
  // listener under the name localhost, and the differing host text alone is enough to drop the
  // key.
  const Case cases[] = {
      {"same origin", "api", api, "api", api, true},
      {"upgrade to https on the same host", "api", api, "site", site, true},
      {"down from https to http", "site", site, "api", api, false},
      {"another port", "api", api, "upload", service().upload_base(), false},
      {"another host name", "api", api, "api", "http://localhost:" + api_port, false},
  };
  auto client = api_client();
  for (const auto& c : cases) {
    service().control().clear_rules();
    service().control().clear_requests();
    script(Rule{.listener = c.from_listener, .path = "/start", .status = 302, .headers = {{"Location", c.to + "/landing"}}});
    script(Rule{.listener = c.to_listener, .path = "/landing", .body = "{}"});
    HttpRequest r;
    r.url = c.from + "/start";
    with_api_key(r, key);
    HttpOutcome outcome = client->send(r);
    // The text after << is evaluated only when the assertion fails, so error_of is not
    // dereferenced when there is a reply.
    ASSERT_TRUE(reply_of(outcome)) << c.what << ": " << error_of(outcome)->cause;
    EXPECT_EQ(reply_of(outcome)->status, 200) << c.what;
    auto log = requests();
    ASSERT_EQ(log.size(), 2u) << c.what;
    EXPECT_TRUE(log[0].headers.contains("x-api-key")) << c.what;
    EXPECT_EQ(log[1].listener, c.to_listener) << c.what;
    EXPECT_EQ(log[1].path, "/landing") << c.what;
    // The starting request had the key in each row, so its absence here can only come from the
    // redirect.
    EXPECT_EQ(log[1].headers.contains("x-api-key"), c.key_follows) << c.what;
  }
  use_trusted_roots("");
}

// Covers how a redirect changes the method and body, and two redirects that must end in an error:
// an endless loop and a target that is not http or https.
TEST_F(TransportTest, RedirectMethodsAndLimits) {
  script(Rule{.path = "/see-other", .status = 303, .headers = {{"Location", "/version"}}});
  script(Rule{.path = "/temporary", .status = 307, .headers = {{"Location", "/kept"}}});
  script(Rule{.path = "/loop", .status = 302, .headers = {{"Location", "/loop"}}});
  script(Rule{.path = "/elsewhere", .status = 302, .headers = {{"Location", "file:///etc/passwd"}}});
  auto client = api_client();

  HttpRequest post = request("POST", "/see-other");
  with_json_body(post, {{"a", 1}});
  ASSERT_TRUE(reply_of(client->send(post)));
  HttpRequest kept = request("POST", "/temporary");
  with_json_body(kept, {{"b", 2}});
  ASSERT_TRUE(reply_of(client->send(kept)));
  auto log = requests();
  // Two hops for each POST: 0 is /see-other, 1 is /version, 2 is /temporary and 3 is /kept. A 303
  // turns the POST into a GET without body or content type, while a 307 repeats method and body
  // unchanged.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[1].method, "GET");
  EXPECT_EQ(log[1].body, "");
  EXPECT_FALSE(log[1].headers.contains("content-type"));
  EXPECT_EQ(log[3].method, "POST");
  EXPECT_EQ(log[3].path, "/kept");
  EXPECT_EQ(log[3].body, R"({"b":2})");

  for (const char* path : {"/loop", "/elsewhere"}) {
    HttpOutcome outcome = client->send(request("GET", path));
    ASSERT_TRUE(error_of(outcome)) << path;
    EXPECT_EQ(error_of(outcome)->kind, HttpErrorKind::Redirect);
    // Only the start is compared, which leaves open how the address after it is written.
    EXPECT_TRUE(error_of(outcome)->description().starts_with("error following redirect for url (")) << path;
  }
}

// A form goes out with libcurl's boundary in its type and a declared length, also through a
// redirect that keeps the body (the form is filled again), and a form that cannot be built
// sends nothing.
TEST_F(TransportTest, FormsKeepTheirPartsAndLengthThroughARedirect) {
  script(Rule{.path = "/moved-form", .status = 307, .headers = {{"Location", "/upload"}}});
  auto client = api_client();
  // The line break and leading dashes imitate a multipart delimiter; all 28 bytes must still
  // arrive as content of one part.
  const std::string content = "part bytes\r\n--not-a-boundary";

  HttpRequest post = request("POST", "/moved-form");
  with_api_key(post, issue_key());
  // The callback may run again for the redirected request, so it builds a new form from the handle
  // it is given at each call. It holds content by reference, which must therefore outlive the
  // send.
  post.form = [&content](void* curl) -> curl_mime* {
    curl_mime* form = curl_mime_init(curl);
    for (auto [name, value] : {std::pair{"domain", "demo-site"}, std::pair{"folder", "docs"}}) {
      curl_mimepart* text = curl_mime_addpart(form);
      curl_mime_name(text, name);
      curl_mime_data(text, value, CURL_ZERO_TERMINATED);
    }
    curl_mimepart* file = curl_mime_addpart(form);
    curl_mime_name(file, "file");
    curl_mime_filename(file, "part_1");
    // The length is passed explicitly, so the bytes are taken as they are; libcurl copies them
    // into the part.
    curl_mime_data(file, content.data(), content.size());
    return form;
  };
  HttpOutcome outcome = client->send(post);
  ASSERT_TRUE(reply_of(outcome));
  EXPECT_EQ(reply_of(outcome)->status, 200) << reply_of(outcome)->body;

  auto log = requests();
  ASSERT_EQ(log.size(), 2u);
  const auto& seen = log[1];
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.path, "/upload");
  EXPECT_TRUE(seen.headers.at("content-type").text().starts_with("multipart/form-data; boundary="));
  // libcurl would fall back to chunked transfer if it could not tell the form's size, so a length
  // without a transfer encoding shows that the size of each part was known.
  EXPECT_TRUE(seen.headers.contains("content-length"));
  EXPECT_FALSE(seen.headers.contains("transfer-encoding"));
  ASSERT_EQ(seen.parts.size(), 3u);
  EXPECT_EQ(seen.parts[0].name, "domain");
  EXPECT_EQ(seen.parts[0].text, "demo-site");
  EXPECT_EQ(seen.parts[2].filename, "part_1");
  EXPECT_EQ(seen.parts[2].size, static_cast<long long>(content.size()));

  HttpRequest refused = request("POST", "/upload");
  // A null form stands for one that could not be built. The log still has the two entries from the
  // redirected upload, so nothing was sent.
  refused.form = [](void*) -> curl_mime* { return nullptr; };
  HttpOutcome nothing = client->send(refused);
  ASSERT_TRUE(error_of(nothing));
  EXPECT_EQ(error_of(nothing)->kind, HttpErrorKind::Builder);
  EXPECT_EQ(requests().size(), 2u);
}

class StallTest : public TransportTest {
 protected:
  // Keeps the program's settings, including the minimum of 1 byte per second, and shortens just
  // the waiting time from 60 seconds to 1 so the tests finish quickly.
  HttpClient stall_client() {
    HttpClientOptions options = api_client_options();
    options.stall_time = std::chrono::seconds(1);
    return HttpClient(options);
  }
};

TEST_F(StallTest, AReplyThatStopsMovingIsCut) {
  // The 2500 ms delay is well beyond the 1 second limit, so the client gives up before the service
  // answers.
  script(Rule{.path = "/silent", .delay_ms = 2500});
  // Headers, then nothing: the one-byte body is held back for the whole stall.
  script(Rule{.path = "/half", .body = "x", .stall_ms = 2500});
  HttpClient client = stall_client();

  HttpOutcome silent = client.send(request("GET", "/silent"));
  ASSERT_TRUE(error_of(silent));
  EXPECT_EQ(error_of(silent)->kind, HttpErrorKind::Send);
  EXPECT_TRUE(error_of(silent)->timed_out);

  HttpOutcome half = client.send(request("GET", "/half"));
  ASSERT_TRUE(error_of(half));
  // The headers had already arrived, so the failure is of kind Body and keeps status 200, whereas
  // the silent reply failed as Send. api_call relies on this pair to refuse a success that broke
  // off.
  EXPECT_EQ(error_of(half)->kind, HttpErrorKind::Body);
  EXPECT_EQ(error_of(half)->status, 200);
  EXPECT_TRUE(error_of(half)->timed_out);
}

// The limit concerns speed, not total duration: one byte every 250 ms is about 4 bytes per second,
// above the minimum of 1.
TEST_F(StallTest, ASlowTransferThatKeepsMovingIsNotCut) {
  // Twelve bytes 250 ms apart: three seconds in all, far past the one-second stall limit.
  script(Rule{.path = "/slow", .body = "slow-but-on!", .content_type = "text/plain", .trickle_ms = 250});
  HttpClient client = stall_client();
  HttpOutcome slow = client.send(request("GET", "/slow"));
  ASSERT_TRUE(reply_of(slow)) << error_of(slow)->cause;
  EXPECT_EQ(reply_of(slow)->body, "slow-but-on!");
}

TEST_F(TransportTest, OneClientServesManyThreads) {
  auto client = api_client();
  std::vector<std::thread> threads;
  std::atomic<int> answered{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        HttpOutcome outcome = client->send(request("GET", "/version"));
        // Failures are counted by omission: any error or other status leaves the total below 6
        // threads times 5 requests, which is 30. The counter is atomic because the threads raise
        // it concurrently.
        if (reply_of(outcome) && reply_of(outcome)->status == 200) ++answered;
      }
    });
  }
  // The threads use the client and the counter by reference, so they must finish before the total
  // is read and before either goes out of scope.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(answered.load(), 30);
}

}  // namespace
}  // namespace vt::service
