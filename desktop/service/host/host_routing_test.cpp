/*
 * Tests the routing at two levels. RoutingTest calls UploadRouting directly with hand-made errors,
 * while RoutedUploadTest sends uploads through send_routed to a development service with two
 * listeners. Both drive the fallback window with a fake clock, stepping to 599 s and then 600 s,
 * so the ten minutes pass without waiting. Log entries are counted as proof of a route change,
 * which is why each fixture empties the log before its test starts.
 */
#include "desktop/service/host/host_routing.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/build_settings.h"
#include "base/fake_clock.h"
#include "desktop/core/log/log.h"
#include "desktop/service/api/api_client.h"
#include "desktop/service/api/api_test_service.h"

namespace vt::service {
namespace {

using namespace std::chrono_literals;
using devservice::Rule;
using testing::ServiceTest;

// RoutingTest sends nothing to these addresses; they are only compared as text.
constexpr const char* kBuiltin = "https://api.example.test";
constexpr const char* kDirect = "https://up.example.test";

HttpError error_of_kind(HttpErrorKind kind, bool connect_failed = false, bool timed_out = false) {
  HttpError error;
  error.kind = kind;
  // The address shows up in the error's description and so in the expected warning text further
  // down.
  error.url = std::string(kDirect) + "/upload";
  error.connect_failed = connect_failed;
  error.timed_out = timed_out;
  return error;
}

class RoutingTest : public ::testing::Test {
 protected:
  void SetUp() override { core::clear_log(); }
  // Declared before routing, which keeps a reference to it, so the clock is built first and
  // destroyed last.
  FakeClock clock;
  UploadRouting routing{RoutingSetup{kBuiltin, "https", "up.example.test", &clock}};
};

TEST_F(RoutingTest, OnlyTheBuiltInServerGoesDirect) {
  struct Case {
    std::string base;
    std::string host;
  };
  // Only case and trailing slashes are forgiven. A path, a port, a leading space or another scheme
  // makes it a different server, whose base comes back with nothing but its trailing slashes
  // removed.
  const Case cases[] = {
      {"https://api.example.test", kDirect},
      {"HTTPS://API.Example.TEST", kDirect},
      {"https://api.example.test///", kDirect},
      {"https://api.example.test/v2", "https://api.example.test/v2"},
      {"https://api.example.test:8443", "https://api.example.test:8443"},
      {" https://api.example.test", " https://api.example.test"},
      {"http://api.example.test", "http://api.example.test"},
      {"https://own-server.test//", "https://own-server.test"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(routing.upload_host(c.base), c.host) << '"' << c.base << '"';

  routing.set_direct_upload_on(false);
  EXPECT_EQ(routing.upload_host("https://api.example.test/"), "https://api.example.test");
  // Refused because the host is the API base, not because of the setting, which mark_direct_failed
  // does not look at.
  EXPECT_FALSE(routing.mark_direct_failed("https://api.example.test", error_of_kind(HttpErrorKind::Send, true)));
  EXPECT_FALSE(routing.fallback_until());
  EXPECT_TRUE(core::log_entries().empty());
}

TEST_F(RoutingTest, OnlyAnUnreachableDirectHostOpensTheWindow) {
  struct Case {
    std::string host;
    HttpError error;
    bool opens;
  };
  // The last two rows name the direct host with a trailing slash or a capital scheme. The
  // comparison is exact, unlike the one for the built-in base, so callers must pass back the text
  // upload_host gave them.
  const Case cases[] = {
      {kDirect, error_of_kind(HttpErrorKind::Send, true), true},
      {kDirect, error_of_kind(HttpErrorKind::Send), true},
      {kDirect, error_of_kind(HttpErrorKind::Send, false, true), true},
      {kDirect, error_of_kind(HttpErrorKind::Body, false, true), true},
      {kDirect, error_of_kind(HttpErrorKind::Body), false},
      {kDirect, error_of_kind(HttpErrorKind::Builder), false},
      {kDirect, error_of_kind(HttpErrorKind::Redirect), false},
      {kBuiltin, error_of_kind(HttpErrorKind::Send, true), false},
      {std::string(kDirect) + "/", error_of_kind(HttpErrorKind::Send, true), false},
      {"HTTPS://up.example.test", error_of_kind(HttpErrorKind::Send, true), false},
  };
  for (const auto& c : cases) {
    // A new routing for each row, since a window left open by an earlier row would keep
    // fallback_until set and suppress the next warning.
    UploadRouting fresh{RoutingSetup{kBuiltin, "https", "up.example.test", &clock}};
    core::clear_log();
    const std::string row = c.host + " " + c.error.description();
    EXPECT_EQ(fresh.mark_direct_failed(c.host, c.error), c.opens) << row;
    EXPECT_EQ(fresh.fallback_until().has_value(), c.opens) << row;
    EXPECT_EQ(core::log_entries().size(), c.opens ? 1u : 0u) << row;
  }
}

// The window first ends at 600 s, and the failure at 300 s moves the end to 900 s. At 899 s
// uploads still use the API base, which they would not without the restart; at 900 s they go
// direct.
TEST_F(RoutingTest, TheWindowLastsTenMinutesAndAFurtherFailureRestartsIt) {
  const HttpError refused = error_of_kind(HttpErrorKind::Send, true);
  ASSERT_TRUE(routing.mark_direct_failed(kDirect, refused));
  EXPECT_EQ(routing.upload_host(kBuiltin), kBuiltin);

  clock.advance(300s);
  ASSERT_TRUE(routing.mark_direct_failed(kDirect, refused));  // restarts, silently
  clock.advance(599s);
  EXPECT_EQ(routing.upload_host(kBuiltin), kBuiltin);
  clock.advance(1s);
  EXPECT_EQ(routing.upload_host(kBuiltin), kDirect);
  EXPECT_FALSE(routing.fallback_until());
  // Asked once more after the window has closed, to show that the return to the direct host is
  // logged a single time.
  EXPECT_EQ(routing.upload_host(kBuiltin), kDirect);

  auto log = core::log_entries();  // newest first
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].level, "warn");
  EXPECT_EQ(log[1].text, "Прямой адрес загрузки недоступен (error sending request for url (" + std::string(kDirect) +
                             "/upload)), 10 минут загружаю через Cloudflare");
  EXPECT_EQ(log[0].level, "info");
  EXPECT_EQ(log[0].text, "Снова загружаю напрямую через up.example.test");
}

// Each of the eight callers gets true and may retry, but only the first to take the lock finds no
// window open and logs.
TEST_F(RoutingTest, ConcurrentFailuresOpenOneWindowWithOneWarning) {
  std::vector<std::thread> threads;
  std::atomic<int> opened{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (routing.mark_direct_failed(kDirect, error_of_kind(HttpErrorKind::Send, true))) ++opened;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(opened.load(), 8);
  EXPECT_EQ(core::log_entries().size(), 1u);
}

// Only asks for routes. The process-wide routing is never destroyed, so a window opened here would
// carry over into later tests of the same process.
TEST(ProcessRouting, UsesTheBuildsAddresses) {
  const std::string direct = std::string(build::kDirectUploadScheme) + "://" + std::string(build::kDirectUploadHost);
  EXPECT_EQ(upload_host(std::string(build::kApiBase) + "/"), direct);
  EXPECT_EQ(upload_host("https://elsewhere.test/"), "https://elsewhere.test");
}

// The whole route against the development service: its API listener stands for the
// built-in API base and its second listener for the direct upload host.
class RoutedUploadTest : public ServiceTest {
 protected:
  // The base class goes first because the routing is built from the running service's addresses.
  void SetUp() override {
    ServiceTest::SetUp();
    core::clear_log();
    routing = std::make_unique<UploadRouting>(
        RoutingSetup{service().api_base(), "http", host_of(service().upload_base()), &clock});
    // Names no listener, so an upload gets the same reply by either route and only the listener's
    // name tells them apart.
    script(Rule{.method = "POST", .path = "/upload", .body = R"({"stored":true})"});
    key = issue_key();
  }

  // A client per upload, as the uploads use one: a connection kept open would hold the
  // development service's listener for its keep-alive time when it is closed or stopped.
  HttpOutcome upload() {
    auto client = api_client();
    // The trailing slash is deliberate: it must be trimmed for the base to match the built-in one
    // and for "/upload" to follow a single slash.
    return send_routed(*client, *routing, service().api_base() + "/", [&](const std::string& host) {
      HttpRequest request;
      request.method = "POST";
      request.url = host + "/upload";
      with_api_key_engine(request, key);
      request.body = "file bytes";
      return request;
    });
  }

  // Empties the service's record as it reads it, so each call reports just the requests since the
  // previous one.
  std::vector<std::string> listeners() {
    std::vector<std::string> names;
    for (const auto& request : requests()) names.push_back(request.listener);
    service().control().clear_requests();
    return names;
  }

  FakeClock clock;
  std::unique_ptr<UploadRouting> routing;
  std::string key;
};

TEST_F(RoutedUploadTest, ARefusingDirectHostFallsBackForTenMinutes) {
  using Names = std::vector<std::string>;
  ASSERT_EQ(reply_of(upload())->status, 200);
  EXPECT_EQ(listeners(), Names{"upload"});

  ASSERT_TRUE(service().set_upload_host_open(false));
  HttpOutcome retried = upload();
  ASSERT_TRUE(reply_of(retried));
  EXPECT_EQ(reply_of(retried)->status, 200);
  EXPECT_EQ(listeners(), Names{"api"});  // the refused attempt never reached a listener
  auto log = core::log_entries();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].level, "warn");
  EXPECT_NE(log[0].text.find("(error sending request for url (" + service().upload_base() + "/upload))"),
            std::string::npos)
      << log[0].text;

  // The direct host answers again from here on, yet uploads keep to the API base until the
  // deadline: nothing probes the host in between.
  ASSERT_TRUE(service().set_upload_host_open(true));
  clock.advance(599s);
  ASSERT_TRUE(reply_of(upload()));
  EXPECT_EQ(listeners(), Names{"api"});
  EXPECT_EQ(core::log_entries().size(), 1u);

  clock.advance(1s);
  ASSERT_TRUE(reply_of(upload()));
  EXPECT_EQ(listeners(), Names{"upload"});
  log = core::log_entries();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].level, "info");
  EXPECT_EQ(log[0].text, "Снова загружаю напрямую через " + host_of(service().upload_base()));
  // Every upload here carried the key, so this covers both the warning and the return message.
  for (const auto& entry : log) EXPECT_EQ(entry.text.find(key), std::string::npos);
}

TEST_F(RoutedUploadTest, AnErrorStatusFromTheDirectHostIsNoReasonToFallBack) {
  // Drops the 200 reply set up by the fixture, leaving only the 500 on the upload listener.
  service().control().clear_rules();
  script(Rule{.listener = "upload", .method = "POST", .path = "/upload", .status = 500});
  HttpOutcome outcome = upload();
  ASSERT_TRUE(reply_of(outcome));
  EXPECT_EQ(reply_of(outcome)->status, 500);
  EXPECT_EQ(listeners(), std::vector<std::string>{"upload"});
  // A reply of any status is not an error, so send_routed returns it before mark_direct_failed is
  // reached.
  EXPECT_FALSE(routing->fallback_until());
  EXPECT_TRUE(core::log_entries().empty());
}

TEST_F(RoutedUploadTest, WhenBothRoutesFailTheSecondErrorIsReported) {
  ASSERT_TRUE(service().set_upload_host_open(false));
  // The built-in base and the direct host are both the closed listener here, so the two
  // attempts are told apart by their paths.
  const std::string dead_base = service().upload_base();
  routing = std::make_unique<UploadRouting>(RoutingSetup{dead_base, "http", host_of(dead_base), &clock});
  HttpOutcome outcome = send_routed(*api_client(), *routing, dead_base, [&](const std::string& host) {
    HttpRequest request;
    request.method = "POST";
    // During the first attempt no window is open, giving "/first"; mark_direct_failed opens it
    // before the second request is built, giving "/second". Reading it here cannot deadlock, as
    // send_routed calls build with no lock held.
    request.url = host + (routing->fallback_until() ? "/second" : "/first");
    return request;
  });
  ASSERT_TRUE(error_of(outcome));
  EXPECT_EQ(error_of(outcome)->url, dead_base + "/second");
  // The second failure is returned without going through mark_direct_failed, so it adds no warning
  // of its own.
  EXPECT_EQ(core::log_entries().size(), 1u);
}

}  // namespace
}  // namespace vt::service
