// The download path and the file digest: what the engine's fetch and content check receive,
// with ranges, refusals and broken bodies.
#include <openssl/evp.h>

#include "devservice/names.h"
#include "tests/devservice/file_api_fixture.h"

namespace vt::devservice::testing {
namespace {

// Adds an optional Range header to the fixture's plain GET. Without a range the request carries no
// such header, which is how the tests ask for the whole file.
class Downloads : public FileApiTest {
 protected:
  Reply download(const std::string& path, const std::optional<std::string>& range) {
    service::HeaderList headers;
    if (range) headers.emplace_back("Range", *range);
    return get_with(path, headers);
  }
};

// Works out the digest with OpenSSL, separately from the service, so that a digest from the
// service is compared with one it did not produce.
std::string sha256(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  // Set by EVP_Digest to the digest's real size, 32 bytes for SHA-256. The buffer has room for the
  // largest digest, so the loop must stop at this length.
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first, as digests are usually written: the byte 0xaf becomes "af". The result is
    // 64 lowercase characters.
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 15]);
  }
  return out;
}

// The download path as the engine builds it: each piece of the stored name its own segment.
std::string download_path(const std::string& domain, const std::string& folder, const std::string& stored) {
  std::string path = "/download/" + domain + "/" + percent_encode(folder);
  // Splitting before encoding keeps the slashes as separators: "2024/jan/beach day.png" becomes
  // /2024/jan/beach%20day.png. Encoding the whole name at once would turn its slashes into %2F,
  // which names another file.
  for (const auto& piece : split(stored, '/')) path += "/" + percent_encode(piece);
  return path;
}


TEST_F(Downloads, RangesAreAnsweredAsAsked) {
  // Twenty distinct characters, so a wrong offset shows in the body. The digits stand at 0 to 9
  // and the letters from 10, which puts f at offset 15.
  const std::string content = "0123456789abcdefghij";
  put_file("demo-site", "docs", "range.txt", content);
  struct Case {
    std::optional<std::string> range;
    long status;
    std::string body;
    std::optional<std::string> content_range;
  };
  const Case cases[] = {
      {std::nullopt, 200, content, std::nullopt},
      {"bytes=0-3", 206, "0123", "bytes 0-3/20"},
      {"bytes=15-", 206, "fghij", "bytes 15-19/20"},
      {"bytes=-4", 206, "ghij", "bytes 16-19/20"},
      {"bytes=18-100", 206, "ij", "bytes 18-19/20"},
      {"bytes=-100", 206, content, "bytes 0-19/20"},
      {"bytes=20-", 416, "", "bytes */20"},
      {"bytes=-0", 416, "", "bytes */20"},
      // Several ranges are answered with the whole file; a header that is no range at all
      // is refused as unsatisfiable before any route sees it.
      {"bytes=0-1,4-5", 200, content, std::nullopt},
      {"items=0-1", 416, "", std::nullopt},
      {"bytes=5-2", 416, "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto reply = download(download_path("demo-site", "docs", "range.txt"), c.range);
    const std::string row = c.range.value_or("(none)");
    EXPECT_EQ(reply.status, c.status) << row;
    // A refusal's body is an error text of no fixed wording here, so body and length are compared
    // only for answers that carry file content.
    if (c.status != 416) {
      EXPECT_EQ(reply.body, c.body) << row;
      EXPECT_EQ(reply.header("Content-Length"), std::to_string(c.body.size())) << row;
    }
    // Both sides are optional, so a row without a value demands that the header be absent, not
    // merely empty.
    EXPECT_EQ(reply.header("Content-Range"), c.content_range) << row;
  }
  auto whole = download(download_path("demo-site", "docs", "range.txt"), std::nullopt);
  EXPECT_EQ(whole.header("Accept-Ranges"), "bytes");
  // The tag is the first 32 hex digits of the content's SHA-256, in the quotes that HTTP requires
  // around an ETag.
  EXPECT_EQ(whole.header("ETag"), "\"" + sha256(content).substr(0, 32) + "\"");
}

TEST_F(Downloads, NamesTravelPercentEncodedAndSubfoldersAsSegments) {
  struct Case {
    std::string folder;
    std::string stored;
  };
  const Case cases[] = {
      {"docs", "Отчёт за май.txt"},          // seeded: Cyrillic and spaces
      {"docs", "Q&A: what? why*.txt"},        // seeded: legal here, not in a local file name
      {"docs", "<draft> notes|v2.txt"},
      {"photos-2024", "2024/jan/beach day.png"},
      {"files", "empty.txt"},
  };
  for (const auto& c : cases) {
    auto reply = download(download_path("demo-site", c.folder, c.stored), std::nullopt);
    EXPECT_EQ(reply.status, 200) << c.stored << ": " << reply.body;
    // The same file is named in two ways, percent-encoded in the download path and plain in this
    // address. Equal digests show that both routes reached the same bytes.
    auto hash = post("/file/hash", json{{"url", url_of("demo-site", c.folder, c.stored)}, {"algo", "sha256"}});
    EXPECT_EQ(hash.status, 200) << c.stored;
    EXPECT_EQ(hash.data["hash"], sha256(reply.body)) << c.stored;
  }
  // The subfolder levels are segments: the same name written with an encoded slash is another file.
  EXPECT_EQ(download("/download/demo-site/photos-2024/2024%2Fjan%2Fbeach%20day.png", std::nullopt).status, 404);
}

// The Markdown link form writes a name's parentheses encoded; the public address reads them as
// the same file as the plain ones.
TEST_F(Downloads, APublicLinkReadsEncodedParenthesesAsTheNamesOwn) {
  put_file("demo-site", "img", "photo (1).jpg", "copy one");
  // get_with puts api() in front of its path, so that prefix is cut off here. This holds only
  // while the served public address begins with api().
  const std::string cdn_path = service().served_cdn_base().substr(api().size());
  for (const std::string name : {"photo%20(1).jpg", "photo%20%281%29.jpg"}) {
    // The body is file content, so it is not parsed as JSON.
    auto reply = get_with(cdn_path + "/demo-site/img/" + name, {}, /*parse=*/false);
    EXPECT_EQ(reply.status, 200) << name;
    EXPECT_EQ(reply.body, "copy one") << name;
  }
}

TEST_F(Downloads, ALargeFileArrivesWholeAndMatchesItsDigest) {
  auto reply = download(download_path("demo-site", "files", "archive-2024.bin"), std::nullopt);
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body.size(), 20u << 20);
  // No algorithm is named, so this also pins SHA-256 as the default.
  auto hash = post("/file/hash", json{{"url", url_of("demo-site", "files", "archive-2024.bin")}});
  EXPECT_EQ(hash.data["hash"], sha256(reply.body));
  EXPECT_EQ(hash.data["size"], 20 << 20);

  // The tail of it, as a resumed download would ask.
  auto tail = download(download_path("demo-site", "files", "archive-2024.bin"), "bytes=20971000-");
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(tail.body, reply.body.substr(20971000));
}

TEST_F(Downloads, RefusalsTellWhoAndWhat) {
  // Another account with a domain of its own.
  ASSERT_EQ(control("POST", "/accounts", json{{"id", "other"}, {"name", "Other"}}).status, 200);
  // The domain has to exist under another account. Without that, its row could not tell a
  // forbidden domain (403) from an unknown one (404).
  ASSERT_EQ(control("POST", "/domains", json{{"domain", "someone-else"}, {"account", "other"}}).status, 200);
  struct Case {
    std::string path;
    std::optional<std::string> key;
    long status;
  };
  // No file was put into someone-else, yet 403 is expected there: ownership is settled before the
  // file is looked up. The last path stops at the folder and names no file.
  const Case cases[] = {
      {download_path("demo-site", "docs", "readme.md"), std::string(), 401},
      {download_path("demo-site", "docs", "readme.md"), "key-not-issued", 401},
      {download_path("someone-else", "docs", "readme.md"), std::nullopt, 403},
      {download_path("nowhere", "docs", "readme.md"), std::nullopt, 404},
      {download_path("demo-site", "docs", "missing.md"), std::nullopt, 404},
      {"/download/demo-site/docs", std::nullopt, 404},
  };
  for (const auto& c : cases) {
    auto reply = call("GET", c.path, std::nullopt, c.key);
    EXPECT_EQ(reply.status, c.status) << c.path;
    EXPECT_TRUE(reply.data.contains("detail")) << c.path;
  }
}

TEST_F(Downloads, TheDigestRouteRefusesWhatItCannotAnswer) {
  ASSERT_EQ(control("POST", "/accounts", json{{"id", "other"}, {"name", "Other"}}).status, 200);
  ASSERT_EQ(control("POST", "/domains", json{{"domain", "someone-else"}, {"account", "other"}}).status, 200);
  struct Case {
    json body;
    long status;
  };
  // An unsupported algorithm, a missing or non-text address and an address outside the public base
  // are all 422. Only an address that can be read gets as far as 404 or 403.
  const Case cases[] = {
      {{{"url", url_of("demo-site", "docs", "readme.md")}, {"algo", "md5"}}, 422},
      {{{"algo", "sha256"}}, 422},
      {{{"url", 5}}, 422},
      {{{"url", "https://elsewhere.example/demo-site/docs/readme.md"}}, 422},
      {{{"url", url_of("demo-site", "docs", "gone.md")}}, 404},
      {{{"url", url_of("someone-else", "docs", "a.md")}}, 403},
  };
  for (const auto& c : cases) {
    auto reply = post("/file/hash", c.body);
    EXPECT_EQ(reply.status, c.status) << c.body.dump();
  }
  // The address may come percent-encoded, as links are copied.
  auto encoded = post("/file/hash", json{{"url", service().cdn_base() + "/demo-site/docs/%D0%9E%D1%82%D1%87%D1%91%D1%82%20%D0%B7%D0%B0%20%D0%BC%D0%B0%D0%B9.txt"}});
  EXPECT_EQ(encoded.status, 200) << encoded.body;
  // No body at all is refused with the same status as a body with the wrong members.
  auto bad_body = call("POST", "/file/hash", std::nullopt);
  EXPECT_EQ(bad_body.status, 422);
}

TEST_F(Downloads, ASlowedReplyStillCarriesTheWholeFileAndItsRange) {
  const std::string path = download_path("demo-site", "docs", "readme.md");
  const std::string whole = download(path, std::nullopt).body;
  ASSERT_FALSE(whole.empty());
  // Each rule lasts for exactly the two downloads in the loop, so none is left over to slow the
  // next round. "pass" lets the real answer through, and only its timing changes.
  for (const json& rule : {json{{"path", "/download/*"}, {"pass", true}, {"stall_ms", 20}, {"times", 2}},
                           json{{"path", "/download/*"}, {"pass", true}, {"trickle_ms", 1}, {"times", 2}},
                           json{{"path", "/download/*"}, {"pass", true}, {"delay_ms", 10}, {"times", 2}}}) {
    ASSERT_EQ(control("POST", "/rules", rule).status, 200);
    EXPECT_EQ(download(path, std::nullopt).body, whole) << rule.dump();
    auto part = download(path, "bytes=2-9");
    EXPECT_EQ(part.status, 206) << rule.dump();
    // Bytes 2 to 9 inclusive are eight bytes, hence substr(2, 8).
    EXPECT_EQ(part.body, whole.substr(2, 8)) << rule.dump();
  }
}

TEST_F(Downloads, ABrokenBodyReachesTheClientAsABrokenBody) {
  struct Case {
    json rule;
    size_t received_at_most;
  };
  const Case cases[] = {
      {{{"path", "/download/*"}, {"pass", true}, {"cut_after", 4096}, {"times", 1}}, 4096},
      {{{"path", "/download/*"}, {"pass", true}, {"reset_after", 1 << 20}, {"times", 1}}, 1 << 20},
      {{{"path", "/download/*"}, {"status", 200}, {"drop", true}, {"times", 1}}, 0},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(control("POST", "/rules", c.rule).status, 200);
    // The 20 MiB file is far longer than either cut point, so the break falls inside the body.
    auto reply = download(download_path("demo-site", "files", "archive-2024.bin"), std::nullopt);
    ASSERT_TRUE(reply.error) << c.rule.dump();
    // A Body error together with status 200 tells a reply that broke off from a connection that
    // was never made. The engine must not take such a download for a complete file.
    EXPECT_EQ(reply.error->kind, service::HttpErrorKind::Body) << c.rule.dump();
    EXPECT_EQ(reply.status, 200) << c.rule.dump();
  }
  // Scripted statuses stand in for the file, and a delay holds the answer back.
  ASSERT_EQ(control("POST", "/rules", json{{"path", "/download/*"}, {"status", 503}, {"times", 1}}).status, 200);
  EXPECT_EQ(download(download_path("demo-site", "docs", "readme.md"), std::nullopt).status, 503);
  // The single use of the rule went to the request before, so the real file is back.
  EXPECT_EQ(download(download_path("demo-site", "docs", "readme.md"), std::nullopt).status, 200);
}

TEST_F(Downloads, AChunkedRuleSendsItsBodyWithoutAStatedLength) {
  const std::string body(200 * 1024, 'c');
  // The rule has no "pass", so its own body takes the place of the file, and with no status given
  // the answer is 200.
  ASSERT_EQ(control("POST", "/rules",
                    json{{"path", "/download/*"}, {"body", body}, {"content_type", "application/octet-stream"},
                         {"chunked", true}, {"times", 1}})
                .status,
            200);
  auto reply = download(download_path("demo-site", "docs", "readme.md"), std::nullopt);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, body);
  // HTTP/1.1 does not allow a Content-Length beside chunked encoding. A client has to find the end
  // of the body from the chunks.
  EXPECT_FALSE(reply.header("Content-Length"));
  EXPECT_EQ(reply.header("Transfer-Encoding"), "chunked");
}

}  // namespace
}  // namespace vt::devservice::testing
