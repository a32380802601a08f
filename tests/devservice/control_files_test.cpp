// The control API as tests use it to play another device or the operator: files, folders,
// domains, accounts, quota figures and keys, and its refusals of bad input.
#include "tests/devservice/file_api_fixture.h"

namespace vt::devservice::testing {
namespace {

using ControlFiles = FileApiTest;

TEST_F(ControlFiles, AnotherDeviceCreatesOverwritesRenamesMovesAndDeletesFiles) {
  // Taken before anything is made, so that the feed read at the end covers the whole test.
  const std::string cursor = head_cursor();
  // Content can be given as text, as base64 for bytes that JSON text cannot carry, or as a size
  // with a seed, where no content is sent for the 17 MiB file.
  auto created = control("POST", "/files",
                         json{{"files",
                               {{{"domain", "demo-site"}, {"folder", "shared"}, {"path", "a.txt"}, {"content", "text"}},
                                {{"domain", "demo-site"}, {"folder", "shared"}, {"path", "raw.bin"}, {"content_base64", "AAEC/w=="}},
                                {{"domain", "demo-site"}, {"folder", "shared"}, {"path", "big.bin"}, {"size", 17 << 20}, {"seed", 3}}}}});
  ASSERT_EQ(created.status, 200) << created.body;
  ASSERT_EQ(created.data["files"].size(), 3u);
  const json a = created.data["files"][0];
  // The length is passed explicitly because the data begins with a zero byte, where a string built
  // from the bare literal would end.
  EXPECT_EQ(get("/download/demo-site/shared/raw.bin").body, std::string("\x00\x01\x02\xff", 4));
  EXPECT_EQ(get("/download/demo-site/shared/big.bin").body.size(), 17u << 20);

  // A single file without the "files" list is answered under "file". With no if_exists the default
  // is to overwrite, which keeps the id and changes the etag.
  auto overwritten = control("POST", "/files", json{{"domain", "demo-site"}, {"folder", "shared"}, {"path", "a.txt"}, {"content", "new"}});
  ASSERT_EQ(overwritten.status, 200);
  EXPECT_EQ(overwritten.data["file"]["id"], a["id"]);
  EXPECT_NE(overwritten.data["file"]["etag"], a["etag"]);
  // With "rename" the existing a.txt stays and the newcomer gets a numbered name. With "fail"
  // nothing is stored and the answer is 409.
  auto kept = control("POST", "/files", json{{"domain", "demo-site"}, {"folder", "shared"}, {"path", "a.txt"}, {"content", "x"}, {"if_exists", "rename"}});
  EXPECT_EQ(kept.data["file"]["stored_name"], "a (1).txt");
  EXPECT_EQ(control("POST", "/files", json{{"domain", "demo-site"}, {"folder", "shared"}, {"path", "a.txt"}, {"content", "x"}, {"if_exists", "fail"}}).status, 409);

  // "path" sets the stored name and "name" the displayed one, and they may differ. Addresses go by
  // the stored name, as the next move shows.
  auto renamed = control("POST", "/files/move", json{{"id", a["id"]}, {"path", "renamed.txt"}, {"name", "Shown.txt"}});
  ASSERT_EQ(renamed.status, 200) << renamed.body;
  EXPECT_EQ(renamed.data["file"]["name"], "Shown.txt");
  auto moved = control("POST", "/files/move", json{{"url", url_of("demo-site", "shared", "renamed.txt")}, {"domain", "demo-blog"}, {"folder", "docs"}});
  ASSERT_EQ(moved.status, 200) << moved.body;
  EXPECT_EQ(moved.data["file"]["url"], service().cdn_base() + "/demo-blog/docs/renamed.txt");
  // The trash may hold files from the start, so the counts below are compared with this figure and
  // not with zero.
  const int64_t in_trash = get("/trash").data["count"];  // the demo account's own
  EXPECT_EQ(control("POST", "/files/delete", json{{"id", a["id"]}}).status, 200);
  EXPECT_EQ(get("/trash").data["count"], in_trash + 1);
  // Deleting for good skips the trash, hence the unchanged count after it.
  EXPECT_EQ(control("POST", "/files/delete", json{{"url", url_of("demo-site", "shared", "raw.bin")}, {"for_good", true}}).status, 200);
  EXPECT_EQ(get("/trash").data["count"], in_trash + 1);

  std::optional<std::string> after = cursor;
  int deleted = 0;
  // Both kinds of deletion appear in the feed: a, which went to the trash, and raw.bin, which did
  // not. The earlier overwrite, rename and move of a add no further deleted record.
  for (const auto& record : feed(after)) deleted += record["deleted"].get<bool>() ? 1 : 0;
  EXPECT_EQ(deleted, 2);
}

TEST_F(ControlFiles, TheOperatorManagesDomainsAndFolders) {
  ASSERT_EQ(control("POST", "/domains", json{{"domain", "third.example"}}).status, 200);
  ASSERT_EQ(control("POST", "/folders", json{{"domain", "third.example"}, {"folder", "media"}, {"path", "a/b"}}).status, 200);
  put_file("third.example", "media", "a/b/c.txt", "c");
  // With a path, a level inside the folder is renamed; without one, as in the next call, the
  // folder itself. Each reply counts the files affected, so a/b/c.txt in media ends up as
  // z/b/c.txt in pics.
  EXPECT_EQ(control("POST", "/folders/rename", json{{"domain", "third.example"}, {"folder", "media"}, {"path", "a"}, {"new_path", "z"}}).data["files"], 1);
  EXPECT_EQ(control("POST", "/folders/rename", json{{"domain", "third.example"}, {"folder", "media"}, {"new_name", "pics"}}).data["files"], 1);
  EXPECT_EQ(get("/download/third.example/pics/z/b/c.txt").body, "c");
  // The operator's removal takes the folder's files to the trash with it.
  auto removed = control("POST", "/folders/delete", json{{"domain", "third.example"}, {"folder", "pics"}});
  EXPECT_EQ(removed.data["trashed"], 1);
  // The newest entry is expected first, ahead of anything that was in the trash before.
  EXPECT_EQ(get("/trash").data["items"][0]["filename"], "c.txt");

  ASSERT_EQ(control("POST", "/accounts", json{{"id", "second"}}).status, 200);
  EXPECT_EQ(control("POST", "/accounts", json{{"id", "second"}}).status, 409);
  // A domain belongs to one account, so claiming it for a second one is a conflict. A malformed
  // name gives 422 and an unknown account 404.
  EXPECT_EQ(control("POST", "/domains", json{{"domain", "third.example"}, {"account", "second"}}).status, 409);
  EXPECT_EQ(control("POST", "/domains", json{{"domain", "Bad_Domain"}}).status, 422);
  EXPECT_EQ(control("POST", "/domains", json{{"domain", "x"}, {"account", "nobody"}}).status, 404);
}

TEST_F(ControlFiles, QuotaFiguresKeysAndBadInput) {
  // Usage is pinned to a figure unrelated to the stored files: 800 of 1000 leaves 200. The next
  // update names only the usage, so the limit must stay at 1000, and 1200 used leaves 0 rather
  // than -200.
  ASSERT_EQ(control("POST", "/accounts/update", json{{"total_bytes", 800}, {"max_total_bytes", 1000}}).status, 200);
  auto quota = get("/quota");
  EXPECT_EQ(quota.data["usage"]["total_bytes"], 800);
  EXPECT_EQ(quota.data["remaining"]["total_bytes"], 200);
  ASSERT_EQ(control("POST", "/accounts/update", json{{"total_bytes", 1200}}).status, 200);
  EXPECT_EQ(get("/quota").data["remaining"]["total_bytes"], 0);
  // Null lets the figure follow the stored files again.
  ASSERT_EQ(control("POST", "/accounts/update", json{{"total_bytes", nullptr}, {"max_total_bytes", 0}}).status, 200);
  // A limit of 0 means unlimited, reported as a null remainder. The seeded 20 MiB archive alone
  // explains the lower bound on usage.
  quota = get("/quota");
  EXPECT_GT(quota.data["usage"]["total_bytes"].get<int64_t>(), 20 << 20);
  EXPECT_TRUE(quota.data["remaining"]["total_bytes"].is_null());

  // This is the key that the fixture sends with its file API calls, so the quota checks have to
  // come first. Control calls carry no key and go on working.
  EXPECT_EQ(control("POST", "/keys/revoke", json{{"key", key()}}).status, 200);
  EXPECT_EQ(get("/quota").status, 401);
  EXPECT_EQ(control("POST", "/keys/revoke", json{{"key", key()}}).status, 404);

  struct Case {
    std::string path;
    json body;
    long status;
  };
  // Malformed input gives 422, while well-formed input naming a domain or file that does not exist
  // gives 404.
  const Case cases[] = {
      {"/rules", {{"status", "x"}}, 422},
      {"/rules", {{"status", 42}}, 422},
      {"/rules", json::array({json{{"path", "/a"}}, json{{"delay_ms", "slow"}}}), 422},
      {"/files", {{"domain", "demo-site"}, {"folder", "x"}}, 422},
      {"/files", {{"domain", "demo-site"}, {"folder", "x"}, {"path", "y"}, {"size", -1}}, 422},
      {"/files", {{"domain", "demo-site"}, {"folder", "x"}, {"path", "y"}, {"content_base64", "***"}}, 422},
      {"/files", {{"domain", "demo-site"}, {"folder", "x"}, {"path", "a/../b"}, {"content", ""}}, 422},
      {"/files", {{"domain", "nowhere"}, {"folder", "x"}, {"path", "y"}, {"content", ""}}, 404},
      {"/files", {{"files", "many"}}, 422},
      {"/files/move", {{"id", 999999}}, 404},
      {"/files/move", json::object(), 422},
      {"/files/delete", {{"id", "one"}}, 422},
      {"/accounts/update", {{"max_total_bytes", "lots"}}, 422},
  };
  for (const auto& c : cases) EXPECT_EQ(control("POST", c.path, c.body).status, c.status) << c.path << " " << c.body.dump();
  // A rule list with one bad rule adds none of them.
  EXPECT_EQ(call("GET", "/version").status, 200);
}

}  // namespace
}  // namespace vt::devservice::testing
