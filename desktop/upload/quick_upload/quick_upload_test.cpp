/*
 * Sends quick uploads to the fixture's local service and checks the recorded requests, the stored
 * content and the returned link or message. The calls take the fixture's routing or one made in
 * the test, so the process's own routing is not used. The sign-in and the engine's flags are
 * shared by the process, so tests set them where their checks depend on them. The MIME type test
 * at the end needs no service.
 */
#include "desktop/upload/quick_upload/quick_upload.h"

#include <gtest/gtest.h>

#include "desktop/upload/upload_single/upload_service_testing.h"

namespace vt::upload {
namespace {

using devservice::Rule;
using Lines = std::vector<std::string>;

// The braces pick the iterator-range constructor, since iterators do not convert to bytes.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

class QuickUploadTest : public testing::UploadServiceTest {
 protected:
  // Fixes the domain, folder and file name. The space in the name shows that it goes out as it is
  // in the form and comes back as %20 in the link.
  Result<std::string> quick(const std::string& subpath, std::string_view content,
                            const std::string& type = "image/png") {
    return quick_upload_file("demo-site", "img", subpath, "shot 12-00.png", bytes_of(content), type, *routing);
  }
};

TEST_F(QuickUploadTest, TheContentIsStoredWithItsTypeAndTheEngineIsWoken) {
  // The explicit length of 16 keeps the two zero bytes and what follows; without it the string
  // would end after 8 bytes.
  const std::string content("\x89PNG\r\n\x1a\n\0\0binary", 16);
  auto link = quick("", content);
  ASSERT_TRUE(link) << link.error().message;
  EXPECT_TRUE(link->ends_with("/demo-site/img/shot%2012-00.png")) << *link;
  EXPECT_EQ(stored("demo-site", "img", "shot%2012-00.png"), content);
  EXPECT_TRUE(sync::WAKE.load());
  EXPECT_TRUE(sync::QUOTA_REFRESH.load());

  auto log = requests();
  ASSERT_EQ(log.size(), 2u);  // the upload and the read-back
  EXPECT_EQ(log[0].listener, "upload");
  std::vector<std::string> names;
  for (const auto& part : log[0].parts) names.push_back(part.name);
  EXPECT_EQ(names, (Lines{"domain", "folder", "name_mode", "file"}));  // an empty subpath sends none
  EXPECT_EQ(log[0].parts[2].text, "original");
  EXPECT_EQ(log[0].parts[3].filename, "shot 12-00.png");
  EXPECT_EQ(log[0].parts[3].content_type, "image/png");
  EXPECT_EQ(log[0].headers.at("x-api-key"), key);

  // Empties the log, so that index 0 below is the next upload.
  service().control().clear_requests();
  auto text = quick_upload_file("demo-site", "docs", "2024/may", "note.txt", bytes_of("hello"), "text/plain", *routing);
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(stored("demo-site", "docs", "2024/may/note.txt"), "hello");
  ASSERT_FALSE(requests().empty());
  // The subpath goes in ahead of the file, so it takes index 3, where the first upload had its
  // file.
  EXPECT_EQ(requests()[0].parts[3].name, "subpath");
  EXPECT_EQ(requests()[0].parts[3].text, "2024/may");
}

TEST_F(QuickUploadTest, RepliesWithoutALinkAndRefusalsBecomeMessages) {
  struct Case {
    int status;
    std::string body;
    std::string message;
    bool wakes;
  };
  // The two 2xx rows wake the engine although no link comes back: one has a number for its url,
  // the other is no JSON at all. In the refusals the detail may be text, an object shown as JSON,
  // null or missing altogether.
  const Case cases[] = {
      {200, R"({"url":5})", "Сервер не вернул ссылку", true},
      {201, "not json", "Сервер не вернул ссылку", true},
      {403, R"({"detail":"denied"})", "сервер ответил кодом 403 denied", false},
      {413, R"({"message":"big","x":1})", "сервер ответил кодом 413 big", false},
      {412, R"({"detail":{"a":1},"current":null})", R"(сервер ответил кодом 412 {"a":1})", false},
      {404, R"({"detail":null})", "сервер ответил кодом 404 null", false},
      {500, "", "сервер ответил кодом 500 ", false},
  };
  for (const auto& c : cases) {
    service().control().clear_rules();
    script(Rule{.method = "POST", .path = "/upload", .status = c.status, .body = c.body});
    // The flags stay set until something clears them, so without this the 403 row would see the
    // wake-up of the 201 row.
    sync::WAKE = false;
    sync::QUOTA_REFRESH = false;
    auto result = quick("", "x");
    ASSERT_FALSE(result) << c.status;
    EXPECT_EQ(result.error().message, c.message) << c.status;
    EXPECT_EQ(sync::WAKE.load(), c.wakes) << c.status;
    EXPECT_EQ(sync::QUOTA_REFRESH.load(), c.wakes) << c.status;
  }
}

TEST_F(QuickUploadTest, AnUnreachableDirectHostFallsBackToTheApiBaseOnce) {
  ASSERT_TRUE(service().set_upload_host_open(false));
  auto link = quick("", "after fallback");
  ASSERT_TRUE(link) << link.error().message;
  // The attempt at the closed host reached no listener, so only the request to the API base is on
  // record.
  EXPECT_EQ(seen(), (Lines{"api POST /upload"}));
  EXPECT_EQ(stored("demo-site", "img", "shot%2012-00.png"), "after fallback");

  // Both routes down: the second failure is the message, and no third request is made.
  ASSERT_TRUE(service().set_upload_host_open(true));
  // Read while the host is open; closing it afterwards leaves an address that no longer answers.
  const std::string dead = service().upload_base();
  ASSERT_TRUE(service().set_upload_host_open(false));
  service::UploadRouting dead_routing(service::RoutingSetup{dead, "http", host_of(dead), &clock});
  // The session's base is the dead address too, so the fallback fails just as the direct attempt
  // does.
  sync::set_session(sync::Session{dead, key});
  auto failed = quick_upload_file("demo-site", "img", "", "a.png", bytes_of("x"), "image/png", dead_routing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Нет связи с сервером: error sending request for url (" + dead + "/upload)");
  EXPECT_TRUE(dead_routing.fallback_until());
}

TEST_F(QuickUploadTest, NothingIsSentSignedOutOrWithABadContentType) {
  sync::clear_session();
  auto signed_out = quick("", "x");
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error().message, "нет входа");

  // Signed in again, because the session is checked first and would otherwise hide the refusal of
  // the content type.
  sync::set_session(sync::Session{service().api_base(), key});
  // The type with a line break has no ";", so the break falls inside the subtype and fails the
  // token check.
  for (const char* type : {"", "png", "image/", "image/png\r\nX-Injected: 1", "image png/x", "text/plain; charset"}) {
    auto refused = quick("", "x", type);
    ASSERT_FALSE(refused) << type;
    EXPECT_EQ(refused.error().message, "builder error") << type;
  }
  // Covers the signed-out call as well as each bad type.
  EXPECT_TRUE(requests().empty());
  EXPECT_FALSE(sync::WAKE.load());
}

TEST(MimeType, TypeSubtypeAndParameters) {
  for (const char* good : {"image/png", "text/plain", "text/plain; charset=utf-8", "application/vnd.a+json"})
    EXPECT_TRUE(is_mime_type(good)) << good;
  // In the last one the line feed survives the trimming, which takes only spaces and tabs, and is
  // then refused as a control character.
  for (const char* bad : {"", "/", "image", "image/", "/png", "ima ge/png", "image/png;", "image/png; =x", "a/b; c=\n"})
    EXPECT_FALSE(is_mime_type(bad)) << bad;
}

}  // namespace
}  // namespace vt::upload
