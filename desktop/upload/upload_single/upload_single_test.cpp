/*
 * Sends files through upload_single to the development service running in-process, then checks
 * both sides: the outcome the caller gets and the request the service logged. The fixture owns the
 * key, the HTTP client and an UploadRouting on a fake clock. A test writes a temporary file, sends
 * it with send(), reads the request back through upload_requests() and may fetch the stored bytes
 * by their public link. The request log and the scripted rules last until cleared, so tests that
 * send repeatedly clear them in between. The last test needs no service: it calls
 * percent_decode_path directly.
 */
#include "desktop/upload/upload_single/upload_single.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/fake_clock.h"
#include "desktop/core/log/log.h"
#include "desktop/service/api/api_client.h"
#include "desktop/service/api/api_test_service.h"
#include "desktop/upload/upload_single/upload_reply.h"

namespace vt::upload {
namespace {

using devservice::LoggedRequest;
using devservice::Rule;
using nlohmann::json;

// Gives a fixed marker when the outcome is no failure, so comparing it with an expected text fails
// readably, and it can be streamed into assertion messages for whatever outcome came back.
std::string message_of(const UploadOutcome& outcome) {
  const auto* failed = std::get_if<Failed>(&outcome);
  return failed ? failed->message : "(not a failure)";
}

class UploadSingleTest : public service::testing::ServiceTest {
 protected:
  void SetUp() override {
    // The base class is set up first, before the service is asked for a key and for the addresses
    // of its listeners.
    ServiceTest::SetUp();
    core::clear_log();
    key_ = issue_key();
    // The service's API listener plays the built-in server, so uploads go to its upload listener.
    routing_ = std::make_unique<service::UploadRouting>(
        service::RoutingSetup{service().api_base(), "http", host_of(service().upload_base()), &clock_});
  }

  // Binary mode keeps "\r\n" as written. The temporary stream closes at the end of its statement,
  // so the content is on disk before the path is returned. Writing a name again replaces its
  // content and gives the same path.
  std::filesystem::path write_file(const std::string& name, const std::string& content) {
    auto path = files_.path() / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // An empty api_base stands for the service's own API listener. The fixture's routing is passed
  // in place of the shared one from service::upload_routing(), so a direct host marked as failed
  // stays within the test. Pacing is left at its default, the system clock; clock_ drives the
  // routing alone.
  UploadOutcome send(const SingleUpload& upload, std::string api_base = "") {
    return upload_single(*client_, api_base.empty() ? service().api_base() : api_base, key_, upload, *routing_);
  }

  std::vector<LoggedRequest> upload_requests() {
    std::vector<LoggedRequest> found;
    // Keeps log order and drops other paths, so fetching a stored file does not change the number
    // of uploads found.
    for (auto& request : requests())
      if (request.path == "/upload") found.push_back(request);
    return found;
  }

  // The stored bytes behind a public link, from where this service serves links.
  std::string stored(const std::string& url) {
    service::HttpRequest request;
    request.url = service().served_cdn_base() + url.substr(service().cdn_base().size());
    auto outcome = client_->send(request);
    const auto* reply = service::reply_of(outcome);
    return reply && reply->status == 200 ? reply->body : "(not served)";
  }

  // The routing holds a pointer to this clock, so it is declared before routing_ and destroyed
  // after it.
  FakeClock clock_;
  std::string key_;
  std::unique_ptr<service::HttpClient> client_ = service::api_client();
  std::unique_ptr<service::UploadRouting> routing_;
  vt::testing::TempFolder files_{"vt-upload-single"};
};

TEST_F(UploadSingleTest, SendsTheFormInTheServiceOrderAndTheServiceHoldsTheBytes) {
  struct Case {
    std::string label;
    SingleUpload upload;
    std::vector<std::pair<std::string, std::string>> texts;  // the text parts, in order
    bool stored = true;  // false: the service refuses what it was sent (a lifetime of 0)
  };
  // The line breaks and dashes imitate a multipart boundary inside the data. The length, 19 +
  // 70,000 + 4 = 70,023 bytes, exceeds the 65,536-byte block of the file reader, so reading takes
  // a second block of 4,487 bytes.
  const std::string content = std::string("head\r\n--boundary?\r\n") + std::string(70'000, 'x') + "tail";
  const auto path = write_file("a b.txt", content);
  const auto empty = write_file("empty.txt", "");
  const Case cases[] = {
      {"original name, nothing optional",
       {path, "demo-site", "img", "a b.txt"},
       {{"domain", "demo-site"}, {"folder", "img"}, {"name_mode", "original"}}},
      {"custom name brings overwrite; empty if_match and subpath still sent; ttl 0",
       {path, "demo-site", "img", "a b.txt", "renamed.txt", "", "", 0},
       {{"domain", "demo-site"},
        {"folder", "img"},
        {"name_mode", "custom"},
        {"custom_filename", "renamed.txt"},
        {"conflict_action", "overwrite"},
        {"if_match", ""},
        {"subpath", ""},
        {"ttl", "0"}},
       false},
      {"subpath and ttl",
       {path, "demo-site", "img", "a b.txt", std::nullopt, std::nullopt, "2024/may", 3600},
       {{"domain", "demo-site"}, {"folder", "img"}, {"name_mode", "original"}, {"subpath", "2024/may"}, {"ttl", "3600"}}},
      {"an empty file", {empty, "demo-site", "img", "empty.txt"}, {{"domain", "demo-site"}, {"folder", "img"}, {"name_mode", "original"}}},
  };
  for (const auto& c : cases) {
    // Without this the count of one upload below would include the earlier cases.
    service().control().clear_requests();
    UploadOutcome outcome = send(c.upload);
    // The empty file is told apart by its path. The conditional yields a temporary string, whose
    // life the reference extends to the end of the loop body.
    const std::string& expected = c.upload.path == empty ? std::string() : content;
    const auto* uploaded = std::get_if<Uploaded>(&outcome);
    if (c.stored) {
      ASSERT_TRUE(uploaded) << c.label << ": " << message_of(outcome);
      EXPECT_TRUE(uploaded->resp.id.has_value()) << c.label;
      EXPECT_TRUE(uploaded->resp.etag.has_value()) << c.label;
      EXPECT_EQ(stored(uploaded->resp.url), expected) << c.label;
    } else {
      // rfind with position 0 tests for a prefix: the status is fixed here, the service's own
      // explanation after it is not. A refused request is still logged, so the checks of its parts
      // below apply to it too.
      EXPECT_EQ(message_of(outcome).rfind("Сервер ответил кодом 422 ", 0), 0u) << c.label << ": " << message_of(outcome);
    }

    auto sent = upload_requests();
    ASSERT_EQ(sent.size(), 1u) << c.label;
    EXPECT_EQ(sent[0].listener, "upload") << c.label;
    EXPECT_EQ(sent[0].headers["x-api-key"], key_) << c.label;
    // A declared length shows that libcurl knew the size of the whole form, throttled file part
    // included, before sending.
    EXPECT_TRUE(sent[0].headers.count("content-length")) << c.label << ": sent in chunks";
    // One more than the text parts, for the file. It must be an assertion that stops the test,
    // because the loop below indexes the parts by the expected texts.
    ASSERT_EQ(sent[0].parts.size(), c.texts.size() + 1) << c.label;
    for (size_t i = 0; i < c.texts.size(); ++i) {
      EXPECT_EQ(sent[0].parts[i].name, c.texts[i].first) << c.label;
      EXPECT_EQ(sent[0].parts[i].text, c.texts[i].second) << c.label;
    }
    const auto& file = sent[0].parts.back();
    EXPECT_EQ(file.name, "file") << c.label;
    EXPECT_EQ(file.filename, c.upload.file_name) << c.label;
    EXPECT_EQ(file.content_type, "") << c.label;
    EXPECT_EQ(file.size, static_cast<long long>(expected.size())) << c.label;
  }
}

TEST_F(UploadSingleTest, IfMatchOverwritesTheNamedVersionAndA412CarriesTheServiceCopy) {
  const auto first = write_file("note.txt", "one");
  auto made = send({first, "demo-site", "img", "note.txt"});
  ASSERT_TRUE(std::holds_alternative<Uploaded>(made)) << message_of(made);
  const UploadResp resp = std::get<Uploaded>(made).resp;
  // With the "original" name mode the name in storage is read from the returned link, not assumed
  // to equal the name sent. The link must lie under demo-site/img, or there is no value to
  // dereference.
  const std::string stored_name = *percent_decode_path(resp.url, "demo-site", "img", service().cdn_base());

  const auto second = write_file("note.txt", "two");
  // Giving the stored name as custom_filename makes the form ask for overwriting, and the tag ties
  // that to the version just uploaded. The result keeps its id but must get a new tag.
  auto replaced = send({second, "demo-site", "img", "note.txt", stored_name, *resp.etag});
  ASSERT_TRUE(std::holds_alternative<Uploaded>(replaced)) << message_of(replaced);
  EXPECT_EQ(std::get<Uploaded>(replaced).resp.id, resp.id);
  EXPECT_NE(std::get<Uploaded>(replaced).resp.etag, resp.etag);
  EXPECT_EQ(stored(resp.url), "two");

  // The first tag no longer names what the service holds.
  auto refused = send({first, "demo-site", "img", "note.txt", stored_name, *resp.etag});
  const auto* conflict = std::get_if<Conflict>(&refused);
  ASSERT_TRUE(conflict) << message_of(refused);
  ASSERT_TRUE(conflict->current.has_value());
  // The conflict must describe the second upload, the version now held. A missing "etag" reads as
  // an empty string and fails the comparison.
  EXPECT_EQ(conflict->current->value("etag", ""), *std::get<Uploaded>(replaced).resp.etag) << conflict->current->dump();
  EXPECT_EQ(stored(resp.url), "two");
}

TEST_F(UploadSingleTest, AnUnreachableDirectHostFallsBackOnceToTheApiBase) {
  const auto path = write_file("f.txt", "fallback");
  // Closes the upload listener, so the first attempt fails before any request is logged there.
  // That is why exactly one upload, on the "api" listener, is expected below.
  ASSERT_TRUE(service().set_upload_host_open(false));
  auto outcome = send({path, "demo-site", "img", "f.txt"});
  ASSERT_TRUE(std::holds_alternative<Uploaded>(outcome)) << message_of(outcome);
  EXPECT_EQ(stored(std::get<Uploaded>(outcome).resp.url), "fallback");
  auto sent = upload_requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].listener, "api");
  EXPECT_TRUE(routing_->fallback_until().has_value());

  // While the window is open the API base is asked first; a failure there ends at once.
  service().control().clear_requests();
  // Nothing in the test moves clock_, so the fallback window opened by the first send is still
  // open.
  auto again = send({path, "demo-site", "img", "f.txt"});
  ASSERT_TRUE(std::holds_alternative<Uploaded>(again)) << message_of(again);
  EXPECT_EQ(upload_requests().at(0).listener, "api");
}

TEST_F(UploadSingleTest, NoReplyFromEitherRouteIsALostConnection) {
  const auto path = write_file("f.txt", "x");
  ASSERT_TRUE(service().set_upload_host_open(false));
  // A built-in server that is gone too: the retry through it fails as well, and no third try.
  routing_ = std::make_unique<service::UploadRouting>(
      service::RoutingSetup{"http://127.0.0.1:1", "http", host_of(service().upload_base()), &clock_});
  // The base given here equals the routing's built-in one, so the closed direct host is tried
  // first and this address second. The address in the expected text shows that the failure
  // reported is that of the second attempt.
  auto outcome = send({path, "demo-site", "img", "f.txt"}, "http://127.0.0.1:1");
  EXPECT_EQ(message_of(outcome).rfind("Нет связи с сервером: error sending request for url (http://127.0.0.1:1/upload)", 0), 0u)
      << message_of(outcome);

  // A custom server that cannot be reached is not retried anywhere.
  service().control().clear_requests();
  auto custom = send({path, "demo-site", "img", "f.txt"}, "http://127.0.0.1:1/custom");
  EXPECT_EQ(message_of(custom).rfind("Нет связи с сервером: ", 0), 0u) << message_of(custom);
  EXPECT_FALSE(routing_->fallback_until() && upload_requests().size() > 0);
}

TEST_F(UploadSingleTest, AFileThatCannotBeReadSendsNothing) {
  auto outcome = send({files_.path() / "missing.txt", "demo-site", "img", "missing.txt"});
  EXPECT_EQ(message_of(outcome), "не удалось прочитать файл: No such file or directory");
  // A folder is refused by a check of its own before the file is opened. Only the start of the
  // message is compared, leaving the system's wording open.
  auto folder = send({files_.path(), "demo-site", "img", "x"});
  EXPECT_EQ(message_of(folder).rfind("не удалось прочитать файл: ", 0), 0u) << message_of(folder);
  EXPECT_TRUE(upload_requests().empty());
}

TEST_F(UploadSingleTest, RepliesOfTheServiceBecomeOutcomes) {
  // One scripted reply to POST /upload and what upload_single must make of it. The replies never
  // depend on the file sent, so one small file serves all cases.
  struct Case {
    Rule rule;
    std::string expected;  // the failure text, or "uploaded", or "conflict:" and the current value
  };
  const auto path = write_file("r.txt", "r");
  const Case cases[] = {
      {{.status = 201, .body = R"({"url":"https://cdn/x","id":null})"}, "uploaded"},
      {{.status = 200, .body = R"({"id":5,"etag":"e"})"}, "error decoding response body: missing field `url`"},
      {{.status = 200, .body = "not json"}, "error decoding response body: expected value"},
      {{.status = 200, .body = R"({"url":"u","id":"5"})"}, "error decoding response body: invalid type for `id`: expected i64"},
      {{.status = 412, .body = ""}, "conflict:none"},
      {{.status = 412, .body = R"({"current":null})"}, "conflict:null"},
      {{.status = 412, .body = R"({"current":{"id":3}})"}, R"(conflict:{"id":3})"},
      {{.status = 401, .body = "denied", .content_type = "text/plain"}, "Нет прав на загрузку в этот домен (401) "},
      {{.status = 403, .body = R"({"message":"not yours"})"}, "Нет прав на загрузку в этот домен (403) not yours"},
      {{.status = 409, .body = R"({"detail":"taken"})"}, "Файл с таким именем уже есть на сервере"},
      {{.status = 413, .body = ""}, "Файл слишком большой"},
      {{.status = 500, .body = R"({"detail":"quota","message":"other"})"}, "Сервер ответил кодом 500 quota"},
      {{.status = 404, .body = R"({"detail":null})"}, "Сервер ответил кодом 404 null"},
      {{.status = 400, .body = R"({"detail":5})"}, "Сервер ответил кодом 400 5"},
      {{.status = 422, .body = R"({"detail":{"field":"a\"b"}})"}, R"(Сервер ответил кодом 422 {"field":"a\"b"})"},
      {{.status = 422, .body = R"({"detail":"\"quoted\""})"}, R"(Сервер ответил кодом 422 \"quoted\)"},
      {{.status = 200, .body = R"({"url":"u"})", .drop = true}, "request or response body error for url"},
  };
  for (const auto& c : cases) {
    // Rules stay in force until cleared; a leftover one could answer in place of the next case's.
    service().control().clear_rules();
    Rule rule = c.rule;
    rule.method = "POST";
    rule.path = "/upload";
    script(rule);
    auto outcome = send({path, "demo-site", "img", "r.txt"});
    std::string got = message_of(outcome);
    if (std::holds_alternative<Uploaded>(outcome)) got = "uploaded";
    // Tells an absent "current" from a JSON null: an empty 412 body gives "conflict:none", while
    // {"current":null} gives "conflict:null".
    if (const auto* conflict = std::get_if<Conflict>(&outcome))
      got = "conflict:" + (conflict->current ? conflict->current->dump() : std::string("none"));
    // The dropped reply had a 2xx status, so its description comes without the translated
    // lost-connection prefix. It goes on to name an address, hence the comparison of the beginning
    // alone.
    if (c.expected.starts_with("request or response body error"))
      EXPECT_EQ(got.rfind(c.expected, 0), 0u) << c.rule.body << " gave " << got;
    else
      EXPECT_EQ(got, c.expected) << c.rule.status << " " << c.rule.body;
  }
}

TEST(UploadReplyTest, ReadsTheStoredNameOfALink) {
  // Passing the base explicitly keeps the cases independent of the CDN base built into the
  // program.
  const std::string base = "https://cdn.example.test";
  struct Case {
    std::string url;
    std::optional<std::string> name;
  };
  // An encoded slash becomes a real one, so "sub/x%2Fy.png" gives "sub/x/y.png". Malformed escapes
  // such as "%zz" or a final "%" stay as they are, and "+" is not a space. The prefix is compared
  // exactly: another scheme or "SITE" for "site" gives no name.
  const Case cases[] = {
      {base + "/site/img/a%20b.png", "a b.png"},
      {base + "/site/img/sub/x%2Fy.png", "sub/x/y.png"},
      {base + "/site/img/%zz%4", "%zz%4"},
      {base + "/site/img/100%", "100%"},
      {base + "/site/img/a+b%2bc", "a+b+c"},
      {base + "/site/img/%D0%B0%FF", "а\xEF\xBF\xBD"},
      {base + "/site/img/", std::nullopt},
      {base + "/site/other/a.png", std::nullopt},
      {base + "/SITE/img/a.png", std::nullopt},
      {"http://cdn.example.test/site/img/a.png", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode_path(c.url, "site", "img", base), c.name) << c.url;
}

}  // namespace
}  // namespace vt::upload
