/*
 * Runs the service in the test's own process and talks to it over loopback HTTP, checking the
 * answers against state that is also reached directly through the service object. Each test gets
 * its own folder and its own service on free ports, so HTTP calls and calls on state() or
 * control() can be mixed freely. Rules added on the control side change what the API and upload
 * listeners answer, and the request log shows what reached the API. The later groups follow longer
 * paths: exchanging a key for an app token, confirming a device code on the https page, and
 * publishing, verifying and withdrawing an update.
 */
#include "devservice/service.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/build_settings.h"
#include "base/testing/temp_folder.h"

namespace vt::devservice {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// GoogleTest builds a new fixture object for every test, so keys, rules and logged requests never
// carry over from one test to the next.
class DevServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here ends SetUp before a service is started on an empty path.
    ASSERT_FALSE(folder_.path().empty());
    start();
  }
  void TearDown() override { service_.reset(); }
  // Only the state folder is given, so every port stays 0 and each start may land on different
  // ones. Clients built before a restart must not be used after it.
  void start() {
    auto started = DevService::start(Options{folder_.path()});
    ASSERT_TRUE(started) << started.error().message;
    service_ = std::move(*started);
  }
  // Issues the key straight in the state, without HTTP, so it adds nothing to the request log. It
  // uses EXPECT because the ASSERT macros return without a value and do not compile in a function
  // that returns a string.
  std::string demo_key() {
    auto key = service_->state().issue_key("demo", "Laptop", KeyKind::Plain);
    EXPECT_TRUE(key);
    return key.value_or("");
  }
  // Reads the base address at each call, so a client made after a restart goes to the new port.
  httplib::Client api() { return httplib::Client(service_->api_base()); }

  // Declared before service_ and so destroyed after it; it also outlives a restart within a test,
  // which then finds the same state again.
  vt::testing::TempFolder folder_{"vt-devservice"};
  std::unique_ptr<DevService> service_;
};

TEST_F(DevServiceTest, KeyMeAnswersOnlyForALiveKey) {
  auto client = api();
  auto without = client.Get("/api-key/me");
  // An httplib result is false when no response arrived at all, so this has to hold before the
  // status is read through the pointer.
  ASSERT_TRUE(without);
  EXPECT_EQ(without->status, 401);
  EXPECT_EQ(json::parse(without->body)["detail"], "Invalid API key");

  auto wrong = client.Get("/api-key/me", {{"X-API-Key", "key-not-issued"}});
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 401);

  const std::string key = demo_key();
  auto with = client.Get("/api-key/me", {{"X-API-Key", key}});
  ASSERT_TRUE(with);
  ASSERT_EQ(with->status, 200);
  auto body = json::parse(with->body);
  EXPECT_EQ(body["key"]["name"], "Laptop");
  EXPECT_EQ(body["key"]["is_admin"], false);

  // Revoking acts on the running service: the same key that got 200 above gets 401 on the very
  // next request.
  ASSERT_TRUE(service_->state().revoke_key(key));
  auto revoked = client.Get("/api-key/me", {{"X-API-Key", key}});
  ASSERT_TRUE(revoked);
  EXPECT_EQ(revoked->status, 401);
}

TEST_F(DevServiceTest, AServiceOnATakenPortFailsToStart) {
  // The second service has its own state folder, so the port is the only thing the two compete
  // for.
  vt::testing::TempFolder other("vt-devservice-second");
  Options options{other.path()};
  options.api_port = service_->api_port();
  auto second = DevService::start(options);
  ASSERT_FALSE(second) << "two services answered on port " << service_->api_port();
  // The message has to name the port, so that whoever reads it knows which one is taken.
  EXPECT_NE(second.error().message.find(std::to_string(service_->api_port())), std::string::npos)
      << second.error().message;
}

TEST_F(DevServiceTest, QuotaAndVersion) {
  // This is a copy of the account; the numbers set on it reach the service only through
  // update_account. With 12 files used of 100, the answer below must leave 88.
  auto account = *service_->state().account("demo");
  account.total_files = 12;
  account.max_total_files = 100;
  ASSERT_TRUE(service_->state().update_account(account));

  auto client = api();
  auto quota = client.Get("/quota", {{"X-API-Key", demo_key()}});
  ASSERT_TRUE(quota);
  ASSERT_EQ(quota->status, 200);
  auto body = json::parse(quota->body);
  EXPECT_EQ(body["usage"]["total_files"], 12);
  EXPECT_EQ(body["quota"]["max_total_files"], 100);
  EXPECT_TRUE(body["quota"].contains("max_monthly_upload_bytes"));
  // What is left of each limit; none where there is no limit.
  EXPECT_EQ(body["remaining"]["total_files"], 88);
  EXPECT_TRUE(body["remaining"]["monthly_upload_files"].is_null());
  // The limit is 10 GiB, or 10737418240 bytes. The used bytes come from the same answer and not
  // from a fixed number, so the check holds whatever the account already stores.
  EXPECT_EQ(body["remaining"]["total_bytes"], 10LL * 1024 * 1024 * 1024 - body["usage"]["total_bytes"].get<long long>());

  auto version = client.Get("/version");
  ASSERT_TRUE(version);
  EXPECT_EQ(json::parse(version->body)["version"], "0.37.0");

  auto missing = client.Get("/no/such/route");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

TEST_F(DevServiceTest, ScriptedAnswersReplaceARouteForTheirUses) {
  const std::string key = demo_key();
  httplib::Client control(service_->control_base());
  auto scripted = control.Post("/rules",
                               R"({"method":"GET","path":"/api-key/me","status":503,"body":{"detail":"busy"},"times":2})",
                               "application/json");
  ASSERT_TRUE(scripted);
  ASSERT_EQ(scripted->status, 200);

  auto client = api();
  // The rule carries "times":2, so these two requests use it up and the third one reaches the real
  // route again.
  for (int i = 0; i < 2; ++i) {
    auto res = client.Get("/api-key/me", {{"X-API-Key", key}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 503);
    EXPECT_EQ(json::parse(res->body)["detail"], "busy");
  }
  auto normal = client.Get("/api-key/me", {{"X-API-Key", key}});
  ASSERT_TRUE(normal);
  EXPECT_EQ(normal->status, 200);

  // A rule for another listener leaves the API alone; a dropped reply is a transport error.
  Rule upload_only;
  // No method is set, and the GET at the end of this test still matches, so the rule goes by
  // listener and path alone.
  upload_only.listener = "upload";
  upload_only.path = "/version";
  upload_only.status = 500;
  service_->control().add_rule(upload_only);
  Rule drop_once;
  drop_once.listener = "api";
  drop_once.method = "GET";
  // A star at the end takes in the rest of the name, so "/ver*" covers "/version".
  drop_once.path = "/ver*";
  drop_once.drop = true;
  // One use only: the first request loses its reply and the second one must get a normal answer.
  drop_once.times = 1;
  service_->control().add_rule(drop_once);
  auto dropped = client.Get("/version");
  // Passes when the call failed or when anything less than a 200 with a body came back, since a
  // cut connection may show up in more than one way.
  EXPECT_FALSE(dropped && dropped->status == 200 && !dropped->body.empty());
  auto recovered = client.Get("/version");
  ASSERT_TRUE(recovered);
  EXPECT_EQ(recovered->status, 200);

  // The two API requests for the same path above did not touch the upload rule, which still
  // answers on its own listener.
  httplib::Client upload(service_->upload_base());
  auto on_upload = upload.Get("/version");
  ASSERT_TRUE(on_upload);
  EXPECT_EQ(on_upload->status, 500);
}

TEST_F(DevServiceTest, AStarInsideARulePathStandsForOneSegment) {
  Rule third_part;
  third_part.path = "/upload/session/*/part/3";
  third_part.status = 503;
  service_->control().add_rule(third_part);
  auto client = api();
  // An empty segment counts as a segment, so "//part/3" matches. "part/30" shows that the pattern
  // must match to the end of the path and not just as a prefix, and "a/b" shows that a star does
  // not reach across a slash.
  const std::pair<const char*, int> cases[] = {
      {"/upload/session/abc/part/3", 503}, {"/upload/session//part/3", 503},
      {"/upload/session/abc/part/30", 404}, {"/upload/session/a/b/part/3", 404},
      {"/upload/session/abc/part/2", 404},
  };
  for (const auto& [path, status] : cases) {
    auto res = client.Put(path, "", "text/plain");
    ASSERT_TRUE(res) << path;
    // Compares only whether the rule answered. A 404 in the table stands for "not the rule", and
    // whatever status the API itself gives to such a request is accepted.
    EXPECT_EQ(res->status == 503, status == 503) << path << " " << res->status;
  }
}

TEST_F(DevServiceTest, DelayHoldsTheAnswer) {
  Rule slow;
  slow.path = "/version";
  slow.body = "{}";
  slow.delay_ms = 300;
  service_->control().add_rule(slow);
  auto client = api();
  // Taken before the request is sent, from a clock that never jumps. Only the lower bound is
  // checked, so a slow machine cannot make the test fail.
  auto started = std::chrono::steady_clock::now();
  auto res = client.Get("/version");
  ASSERT_TRUE(res);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
}

TEST_F(DevServiceTest, RequestLogRecordsHeadersAndBodies) {
  auto client = api();
  const std::string key = demo_key();
  // The answer does not matter here, only that the request is logged, which is why the result is
  // dropped.
  client.Post("/auth/nothing", {{"User-Agent", "probe/1"}, {"Accept-Language", "de"}, {"X-API-Key", key}},
              R"({"a":1})", "application/json");
  httplib::Client control(service_->control_base());
  auto log = control.Get("/requests");
  ASSERT_TRUE(log);
  auto entries = json::parse(log->body);
  // Exactly one entry also shows that the control request which fetches the log does not appear in
  // it.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["method"], "POST");
  EXPECT_EQ(entries[0]["path"], "/auth/nothing");
  // The header was sent as "User-Agent"; names are logged in lower case, so lookups must use that
  // form.
  EXPECT_EQ(entries[0]["headers"]["user-agent"], "probe/1");
  EXPECT_EQ(entries[0]["headers"]["accept-language"], "de");
  EXPECT_EQ(entries[0]["headers"]["content-type"], "application/json");
  EXPECT_EQ(entries[0]["body"], R"({"a":1})");
  // The key is logged as its digest only, which still matches the key it came from.
  EXPECT_EQ(log->body.find(key), std::string::npos);
  EXPECT_EQ(entries[0]["headers"]["x-api-key"], "sha256:" + sha256_hex(key));
  // In process, the logged value is compared with the key itself. The next line makes sure the
  // comparison can also fail, since one that always held would prove nothing.
  EXPECT_EQ(service_->control().requests()[0].headers.at("x-api-key"), key);
  EXPECT_FALSE(service_->control().requests()[0].headers.at("x-api-key") == "another key");

  // Cleared over HTTP and checked in process: both views read the same log.
  ASSERT_TRUE(control.Delete("/requests"));
  EXPECT_TRUE(service_->control().requests().empty());
}

TEST_F(DevServiceTest, ClosedUploadHostRefusesConnectionsUntilReopened) {
  httplib::Client control(service_->control_base());
  // Noted before closing, because reopening has to return to this very port; the upload client
  // below is built once and used on both sides of the gap.
  const int port = service_->upload_port();
  ASSERT_TRUE(control.Post("/upload-host/close", "", "application/json"));
  httplib::Client upload(service_->upload_base());
  auto refused = upload.Get("/version");
  ASSERT_FALSE(refused);
  // A connection error tells a refused connection apart from a timeout or a broken reply.
  EXPECT_EQ(refused.error(), httplib::Error::Connection);

  ASSERT_TRUE(control.Post("/upload-host/open", "", "application/json"));
  EXPECT_EQ(service_->upload_port(), port);
  auto back = upload.Get("/version");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->status, 200);
}

TEST_F(DevServiceTest, KeysSurviveARestartAndAreNeverStoredInTheClear) {
  const std::string key = demo_key();
  // The first service has to be gone before start() opens the same folder; otherwise two of them
  // would work on the same files.
  service_.reset();
  start();
  auto res = api().Get("/api-key/me", {{"X-API-Key", key}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);

  // Walks through all subfolders while the restarted service is still running, looking for the
  // key's exact text in every regular file.
  for (const auto& entry : fs::recursive_directory_iterator(folder_.path())) {
    if (!entry.is_regular_file()) continue;
    // Read in blocks: the seeded files are large, and a character at a time under the
    // sanitizers took minutes on a loaded machine.
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str().find(key), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace vt::devservice

namespace vt::devservice {
namespace {

// Gives an object with "status" and "body", or only "transport_error" when no response came;
// reading "status" then yields null, so a comparison fails instead of throwing. A body that is not
// JSON does not throw either, as exceptions are switched off in the parse. Passing {} as the body
// sends the text null.
json post_json(httplib::Client& client, const std::string& path, const json& body, const httplib::Headers& headers = {}) {
  auto res = client.Post(path, headers, body.dump(), "application/json");
  if (!res) return {{"transport_error", true}};
  json out = json::parse(res->body, nullptr, false);
  return {{"status", res->status}, {"body", out}};
}

TEST_F(DevServiceTest, KeyLoginExchangesAPlainKeyForARevocableAppToken) {
  auto client = api();
  const std::string key = demo_key();
  auto exchanged = post_json(client, "/auth/app/key-login", {{"device", "box"}, {"platform", "Windows"}, {"version", "0.37.0"}},
                             {{"X-API-Key", key}});
  ASSERT_EQ(exchanged["status"], 200);
  const std::string token = exchanged["body"]["token"];
  // rfind with position 0 can only match at the very start, which makes this a "starts with"
  // check.
  EXPECT_EQ(token.rfind(std::string(build::kAppTokenPrefix), 0), 0u) << token;

  auto me = client.Get("/api-key/me", {{"X-API-Key", token}});
  ASSERT_TRUE(me);
  // The token answers under the name of the key it was exchanged for.
  EXPECT_EQ(json::parse(me->body)["key"]["name"], "Laptop");

  // An app token is not exchanged again; a bad key is refused.
  EXPECT_TRUE(post_json(client, "/auth/app/key-login", {}, {{"X-API-Key", token}})["body"]["token"].is_null());
  EXPECT_EQ(post_json(client, "/auth/app/key-login", {}, {{"X-API-Key", "nope"}})["status"], 401);

  // Logout revokes app tokens only.
  EXPECT_EQ(post_json(client, "/auth/app/logout", {}, {{"X-API-Key", token}})["status"], 200);
  EXPECT_EQ(client.Get("/api-key/me", {{"X-API-Key", token}})->status, 401);
  // Logging out with a plain key also answers 200, but the key must go on working afterwards.
  EXPECT_EQ(post_json(client, "/auth/app/logout", {}, {{"X-API-Key", key}})["status"], 200);
  EXPECT_EQ(client.Get("/api-key/me", {{"X-API-Key", key}})->status, 200);
}

TEST_F(DevServiceTest, DeviceCodeFlowThroughTheConfirmationPage) {
  auto client = api();
  auto started = post_json(client, "/auth/app/start", {{"device", "box"}, {"platform", "Windows"}, {"version", "0.37.0"}});
  ASSERT_EQ(started["status"], 200);
  const json start = started["body"];
  for (const char* member : {"device_code", "user_code", "verification_uri", "verification_uri_complete"})
    EXPECT_TRUE(start[member].is_string()) << member;
  EXPECT_TRUE(start["interval"].is_number_unsigned());
  EXPECT_TRUE(start["expires_in"].is_number_unsigned());
  const std::string page = start["verification_uri_complete"];
  ASSERT_EQ(page.rfind("https://", 0), 0u) << page;

  // The program polls with device_code, while the person only ever sees user_code.
  const json poll_body = {{"device_code", start["device_code"]}};
  EXPECT_EQ(post_json(client, "/auth/app/poll", poll_body)["body"]["status"], "pending");

  // A person opens the https page and approves with the code in lower case and without the dash.
  httplib::SSLClient site("127.0.0.1", std::stoi(service_->site_base().substr(service_->site_base().rfind(':') + 1)));
  site.enable_server_certificate_verification(false);  // the stand-in's certificate is self-signed
  auto form = site.Get(page.substr(service_->site_base().size()));
  ASSERT_TRUE(form);
  EXPECT_NE(form->body.find(std::string(start["user_code"])), std::string::npos);
  std::string typed = start["user_code"];
  // Removes the fifth character, the dash: a code shaped like "ABCD-EFGH" becomes "ABCDEFGH", and
  // the loop then makes it "abcdefgh". The cast to unsigned char is needed because tolower is
  // undefined for negative values.
  typed.erase(4, 1);
  for (auto& c : typed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto approved = site.Post("/device", httplib::Params{{"user_code", typed}, {"decision", "approve"}});
  ASSERT_TRUE(approved);
  EXPECT_EQ(approved->status, 200);

  auto poll = post_json(client, "/auth/app/poll", poll_body);
  ASSERT_EQ(poll["body"]["status"], "approved");
  const std::string token = poll["body"]["token"];
  EXPECT_EQ(client.Get("/api-key/me", {{"X-API-Key", token}})->status, 200);
  // Approval is handed out once; then the code is gone.
  EXPECT_EQ(post_json(client, "/auth/app/poll", poll_body)["status"], 404);
}

TEST_F(DevServiceTest, DeviceCodesCanBeDeniedOrExpiredFromTheControlApi) {
  auto client = api();
  httplib::Client control(service_->control_base());
  struct Case {
    const char* action;
    const char* status;
  };
  for (const Case c : {Case{"deny", "denied"}, Case{"expire", "expired"}}) {
    auto start = post_json(client, "/auth/app/start", {})["body"];
    EXPECT_EQ(post_json(control, std::string("/device/") + c.action, {{"user_code", start["user_code"]}})["status"], 200);
    const json poll_body = {{"device_code", start["device_code"]}};
    // The first poll after the decision reports the outcome and uses up the code, so the second
    // poll gets 404, just as after an approval.
    EXPECT_EQ(post_json(client, "/auth/app/poll", poll_body)["body"]["status"], c.status) << c.action;
    EXPECT_EQ(post_json(client, "/auth/app/poll", poll_body)["status"], 404) << c.action;
  }
  EXPECT_EQ(post_json(control, "/device/approve", {{"user_code", "XXXX-XXXX"}})["status"], 404);
  EXPECT_EQ(post_json(client, "/auth/app/poll", {{"device_code", "unknown"}})["status"], 404);
}

}  // namespace
}  // namespace vt::devservice

namespace vt::devservice {
namespace {

// The update path: 204 until a release is published, then its manifest in the form asked for,
// and a package whose signature the reference tool accepts with the kept public key.
TEST_F(DevServiceTest, PublishedUpdatesAreSignedForTheReferenceTool) {
  httplib::Client control(service_->control_base());
  auto none = api().Get("/app/desktop/update/linux/x86_64/0.37.0");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 204);

  // "platforms" selects the manifest form that is read below, where the entry for linux/x86_64 is
  // found under "linux-x86_64".
  ASSERT_EQ(control.Post("/update/publish", R"({"version":"0.38.0","platforms":true})", "application/json")->status, 200);
  EXPECT_EQ(api().Get("/app/desktop/update/linux/x86_64/0.38.0")->status, 204) << "not newer than the running one";
  auto found = api().Get("/app/desktop/update/linux/x86_64/0.37.0");
  ASSERT_TRUE(found);
  ASSERT_EQ(found->status, 200);
  auto manifest = nlohmann::json::parse(found->body);
  const auto& download = manifest["platforms"]["linux-x86_64"];
  const std::string url = download["url"];
  // Keeps only the part from "/app/" on, so the package is fetched from this service whatever host
  // the link names.
  auto package = api().Get(url.substr(url.find("/app/")));
  ASSERT_TRUE(package);
  ASSERT_EQ(package->status, 200);
  EXPECT_EQ(package->get_header_value("Content-Length"), std::to_string(package->body.size()));

  // The manifest carries the signature file in Base64.
  const std::string sig_b64 = download["signature"];
  const auto dir = folder_.path() / "check";
  std::filesystem::create_directories(dir);
  // The stream is a temporary that closes at the end of the statement, so the file is complete on
  // disk before the command below reads it.
  std::ofstream(dir / "package", std::ios::binary) << package->body;
  std::ofstream(dir / "package.minisig.b64") << sig_b64;
  // The first step undoes the outer Base64 and the second runs only if that worked. minisign looks
  // for the signature beside the checked file under the same name plus ".minisig", so the two file
  // names belong together.
  const std::string command = "base64 -d '" + (dir / "package.minisig.b64").string() + "' > '" +
                              (dir / "package.minisig").string() + "' && minisign -Vq -p '" VT_UPDATE_TEST_KEY_PUB "' -m '" +
                              (dir / "package").string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;

  // Withdrawing the release brings back the 204 from the start of the test.
  ASSERT_EQ(control.Delete("/update")->status, 200);
  EXPECT_EQ(api().Get("/app/desktop/update/linux/x86_64/0.37.0")->status, 204);
}

}  // namespace
}  // namespace vt::devservice
