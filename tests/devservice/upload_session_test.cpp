// Resumable upload sessions: start, the parts held, parts in any order, completion with its
// version check, abort, refusals, and faults on a part.
#include "tests/devservice/file_api_fixture.h"

namespace vt::devservice::testing {
namespace {

// Drives resumable uploads over HTTP: a start call returns an upload id, numbered parts are put
// under that id, and a complete or abort call ends the session. The id ties the calls together, so
// a start has to come first. The tests read results back through the session listing and the
// download path rather than from the service's internals.
class Sessions : public FileApiTest {
 protected:
  Reply start_session(const json& body, const std::string& base = "") { return call("POST", "/upload/session/start", body, std::nullopt, base); }
  // The part number is text, so that a test can also send values that are no valid number, such as
  // "one" or "1.5".
  Reply put_part(const std::string& id, const std::string& n, const std::string& bytes) {
    return form("PUT", uploads() + "/upload/session/" + id + "/part/" + n, {{"file", bytes, "part_" + n}});
  }
  // A failed start is recorded with EXPECT, so the calling test runs on; a reply object without an
  // id then gives an empty string, which the first test asserts against before it goes further.
  std::string started(const json& body) {
    auto reply = start_session(body, uploads());
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.data.value("upload_id", "");
  }
  static json new_file(const std::string& name) {
    return {{"domain", "demo-site"}, {"ext", "bin"}, {"filename", name}, {"folder", "files"}, {"name_mode", "original"}};
  }
};

TEST_F(Sessions, PartsArriveInAnyOrderAndCompleteIntoOneFile) {
  const std::string id = started(new_file("movie.bin"));
  ASSERT_FALSE(id.empty());
  // 8 << 20 is 8388608 bytes, the size the listing below shows for part 1. The parts have
  // different contents, so a wrong order would show in the final comparison.
  const std::string one(8 << 20, 'a'), two(8 << 20, 'b'), three = "tail";
  EXPECT_EQ(put_part(id, "3", three).status, 200);
  EXPECT_EQ(put_part(id, "1", one).status, 200);

  auto status = call("GET", "/upload/session/" + id, std::nullopt, std::nullopt, uploads());
  ASSERT_EQ(status.status, 200);
  // Part 3 was sent first, yet the listing must be sorted by part number; the JSON comparison is
  // sensitive to the order of an array.
  EXPECT_EQ(status.data["parts"], json::parse(R"([{"part_no":1,"bytes":8388608},{"part_no":3,"bytes":4}])"));

  // Parts 1 and 3 are held, so completion must stop at the gap and name it. The refusal leaves the
  // session open, as part 2 is still accepted after it.
  auto early = call("POST", "/upload/session/" + id + "/complete", std::nullopt, std::nullopt, uploads());
  EXPECT_EQ(early.status, 400);
  EXPECT_NE(early.data["detail"].get<std::string>().find("Part 2"), std::string::npos);

  // A part sent again replaces the one held.
  EXPECT_EQ(put_part(id, "2", "short").status, 200);
  EXPECT_EQ(put_part(id, "2", two).status, 200);
  auto done = call("POST", "/upload/session/" + id + "/complete", std::nullopt, std::nullopt, uploads());
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(done.data["stored_name"], "movie.bin");
  // Two parts of 8388608 bytes and the 4 bytes of "tail" make 16777220; anything left of the
  // replaced 5-byte part would change this sum.
  EXPECT_EQ(done.data["size"], (16 << 20) + 4);
  auto file = get("/download/demo-site/files/movie.bin");
  EXPECT_EQ(file.body, one + two + three);
  // A completed session is gone.
  EXPECT_EQ(call("GET", "/upload/session/" + id, std::nullopt, std::nullopt, uploads()).status, 404);
}

TEST_F(Sessions, AnOverwriteChecksTheVersionAtStartAndAtCompletion) {
  const json target = put_file("demo-site", "files", "report.bin", "old");
  const std::string url = url_of("demo-site", "files", "report.bin");
  auto overwrite = [&](const std::string& tag) {
    json body = new_file("report.bin");
    // The URL says which file to replace and the tag which version of it the caller believes to be
    // current.
    body["overwrite_url"] = url;
    body["if_match"] = tag;
    return body;
  };
  // A wrong tag is refused at the start, before a part is sent, and the reply carries the current
  // version for the client to work from.
  auto stale = start_session(overwrite("stale"));
  EXPECT_EQ(stale.status, 412);
  EXPECT_EQ(stale.data["current"]["etag"], target["etag"]);

  // Another device changes the file while the parts travel: the completion is refused.
  const std::string id = started(overwrite(target["etag"]));
  ASSERT_EQ(put_part(id, "1", "new content").status, 200);
  // Writing the same path gives the file a new version, so the tag that was good at the start no
  // longer matches at completion.
  put_file("demo-site", "files", "report.bin", "changed elsewhere");
  auto refused = call("POST", "/upload/session/" + id + "/complete", std::nullopt, std::nullopt, uploads());
  EXPECT_EQ(refused.status, 412);
  // The size is that of the text written in between, 17 bytes, so the refusal describes the
  // version found at completion and not the one from the start.
  EXPECT_EQ(refused.data["current"]["size"], std::string("changed elsewhere").size());

  // Recovery takes the tag out of the refusal and opens a new session with it, sending the part
  // again.
  const std::string fresh = started(overwrite(refused.data["current"]["etag"]));
  ASSERT_EQ(put_part(fresh, "1", "new content").status, 200);
  auto stored = call("POST", "/upload/session/" + fresh + "/complete", std::nullopt, std::nullopt, uploads());
  ASSERT_EQ(stored.status, 200) << stored.body;
  // An overwrite keeps the file's id; the deletion below relies on it when it uses the id from the
  // first write.
  EXPECT_EQ(stored.data["id"], target["id"]);
  EXPECT_EQ(get("/download/demo-site/files/report.bin").body, "new content");

  // A file that is gone answers the overwrite with no current version.
  ASSERT_EQ(control("POST", "/files/delete", json{{"id", target["id"]}}).status, 200);
  // The tag is the last one the file had, so the refusal is due to the missing file and not to an
  // outdated tag.
  auto gone = start_session(overwrite(stored.data["etag"]));
  EXPECT_EQ(gone.status, 412);
  EXPECT_TRUE(gone.data["current"].is_null());
}

TEST_F(Sessions, RefusalsOfStartPartsAndUnknownSessions) {
  struct StartCase {
    json body;
    long status;
  };
  // The rows break one thing at a time: a missing filename, a capital in the folder, a slash in
  // the name, a climbing subpath, a negative lifetime, custom mode without its name, an unknown
  // domain, and a domain of the wrong JSON type. The unknown domain alone gives 404, as its
  // request is well formed.
  const StartCase starts[] = {
      {{{"domain", "demo-site"}, {"folder", "files"}}, 422},
      {{{"domain", "demo-site"}, {"folder", "Files"}, {"filename", "a.bin"}}, 422},
      {{{"domain", "demo-site"}, {"folder", "files"}, {"filename", "a/b.bin"}}, 422},
      {{{"domain", "demo-site"}, {"folder", "files"}, {"filename", "a.bin"}, {"subpath", "../x"}}, 422},
      {{{"domain", "demo-site"}, {"folder", "files"}, {"filename", "a.bin"}, {"ttl", -1}}, 422},
      {{{"domain", "demo-site"}, {"folder", "files"}, {"filename", "a.bin"}, {"name_mode", "custom"}}, 422},
      {{{"domain", "nowhere"}, {"folder", "files"}, {"filename", "a.bin"}}, 404},
      {{{"domain", 7}, {"folder", "files"}, {"filename", "a.bin"}}, 422},
  };
  for (const auto& c : starts) EXPECT_EQ(start_session(c.body).status, c.status) << c.body.dump();
  // This body lacks a filename like the first row above, yet the answer is 401 and not 422: the
  // key is judged before the body.
  EXPECT_EQ(call("POST", "/upload/session/start", json{{"domain", "demo-site"}}, std::string()).status, 401);

  const std::string id = started(new_file("x.bin"));
  struct PartCase {
    std::string session;
    std::string n;
    long status;
  };
  // The first five rows use a live session, so the number causes the 400. The last two use a good
  // number, so the 404 comes from the session id, be it well formed or a path step.
  const PartCase parts[] = {
      {id, "0", 400}, {id, "10001", 400}, {id, "-1", 400}, {id, "one", 400}, {id, "1.5", 400},
      {"0123456789abcdef0123456789abcdef", "1", 404}, {"..", "1", 404},
  };
  for (const auto& c : parts) EXPECT_EQ(put_part(c.session, c.n, "bytes").status, c.status) << c.session << " " << c.n;
  // A part without a file, or bigger than a part may be.
  EXPECT_EQ(form("PUT", uploads() + "/upload/session/" + id + "/part/1", {{"other", "x", {}}}).status, 422);
  // One byte over 16 MiB, that is 16777217 bytes.
  EXPECT_EQ(put_part(id, "1", std::string((16 << 20) + 1, 'x')).status, 413);
  // None of the refused parts above may have left anything in the session.
  EXPECT_EQ(call("GET", "/upload/session/" + id, std::nullopt, std::nullopt, uploads()).data["parts"].size(), 0u);

  for (const char* action : {"complete", "abort"})
    EXPECT_EQ(call("POST", std::string("/upload/session/unknown/") + action).status, 404) << action;
  EXPECT_EQ(call("POST", "/upload/session/" + id + "/complete").status, 400);  // no parts yet
  // The refused completion did not end the session, since the abort still finds it; after the
  // abort a late part gets 404.
  EXPECT_EQ(call("POST", "/upload/session/" + id + "/abort").status, 200);
  EXPECT_EQ(put_part(id, "1", "late").status, 404);
}

TEST_F(Sessions, APartCanBeRefusedOrCutByARuleAndSentAgain) {
  const std::string id = started(new_file("retry.bin"));
  const std::string path = "/upload/session/" + id + "/part/1";
  // With "times" at 2 the rule answers the next two puts and is then used up, so the third put
  // meets the rule set further down.
  ASSERT_EQ(control("POST", "/rules", json{{"method", "PUT"}, {"path", path}, {"status", 503}, {"times", 2}}).status, 200);
  EXPECT_EQ(put_part(id, "1", "payload").status, 503);
  EXPECT_EQ(put_part(id, "1", "payload").status, 503);
  // The refused parts were read but not kept.
  EXPECT_TRUE(call("GET", "/upload/session/" + id, std::nullopt, std::nullopt, uploads()).data["parts"].empty());
  // Here "pass" lets the request through to the service, and the fault hits the reply instead.
  ASSERT_EQ(control("POST", "/rules", json{{"path", path}, {"pass", true}, {"reset_after", 3}, {"times", 1}}).status, 200);
  // The client sees a broken connection and no usable status, so it cannot tell whether the part
  // arrived.
  auto reset = put_part(id, "1", "payload");
  EXPECT_TRUE(reset.error);
  // The part was kept before its reply broke off; sending it again is harmless.
  EXPECT_EQ(put_part(id, "1", "payload").status, 200);
  auto done = call("POST", "/upload/session/" + id + "/complete", std::nullopt, std::nullopt, uploads());
  EXPECT_EQ(done.status, 200);
  // The payload appears once although it was kept twice under the same number.
  EXPECT_EQ(get("/download/demo-site/files/retry.bin").body, "payload");
}

}  // namespace
}  // namespace vt::devservice::testing
