// Changes the client mirrors from the sync folder: file moves and renames, folder and subfolder
// renames and removals, and the trash. Each change reaches the feed.
#include <set>

#include "tests/devservice/file_api_fixture.h"

namespace vt::devservice::testing {
namespace {

using LocalChanges = FileApiTest;

// One file is sent through refused moves and then three that succeed. Its id, etag and content
// must come through all of them, even the move to another domain.
TEST_F(LocalChanges, FileMovesAnswerWithTheNewAddress) {
  // A second account with a domain of its own is needed to tell a target that belongs to someone
  // else (403) from one that does not exist (404).
  ASSERT_EQ(control("POST", "/accounts", json{{"id", "other"}}).status, 200);
  ASSERT_EQ(control("POST", "/domains", json{{"domain", "theirs"}, {"account", "other"}}).status, 200);
  const json file = put_file("demo-site", "news", "a b.txt", "content");
  // Takes up the name that the first case tries to move onto.
  put_file("demo-site", "news", "taken.txt", "other");
  struct Case {
    std::string url;
    json target;  // new_domain, new_folder, new_filename
    long status;
    std::string to;
  };
  const std::string cdn = service().cdn_base();
  std::string at = url_of("demo-site", "news", "a b.txt");
  // The order matters. The refused moves come first and must leave the file at `at`. The three
  // that succeed form a chain, each starting from the place the one before it led to, and the last
  // uses the encoded address exactly as the previous answer gave it.
  const Case cases[] = {
      {at, {{"new_domain", "demo-site"}, {"new_folder", "news"}, {"new_filename", "taken.txt"}}, 409, ""},
      {at, {{"new_domain", "demo-site"}, {"new_folder", "News"}, {"new_filename", "x.txt"}}, 422, ""},
      {at, {{"new_domain", "demo-site"}, {"new_folder", "news"}, {"new_filename", "a/../b.txt"}}, 422, ""},
      {at, {{"new_domain", "theirs"}, {"new_folder", "news"}, {"new_filename", "x.txt"}}, 403, ""},
      {at, {{"new_domain", "nowhere"}, {"new_folder", "news"}, {"new_filename", "x.txt"}}, 404, ""},
      {url_of("demo-site", "news", "missing.txt"), {{"new_domain", "demo-site"}, {"new_folder", "news"}, {"new_filename", "x"}}, 404, ""},
      {"not an address", {{"new_domain", "demo-site"}, {"new_folder", "news"}, {"new_filename", "x"}}, 422, ""},
      // A rename in place, a move into a subfolder, a move to another folder: the address
      // the client had is verbatim, the answer's is encoded.
      {at, {{"new_domain", "demo-site"}, {"new_folder", "news"}, {"new_filename", "c d.txt"}}, 200, cdn + "/demo-site/news/c%20d.txt"},
      {url_of("demo-site", "news", "c d.txt"), {{"new_domain", "demo-site"}, {"new_folder", "news"}, {"new_filename", "2024/c d.txt"}}, 200,
       cdn + "/demo-site/news/2024/c%20d.txt"},
      {cdn + "/demo-site/news/2024/c%20d.txt", {{"new_domain", "demo-blog"}, {"new_folder", "img"}, {"new_filename", "c d.txt"}}, 200,
       cdn + "/demo-blog/img/c%20d.txt"},
  };
  for (const auto& c : cases) {
    json body = c.target;
    body["url"] = c.url;
    auto reply = post("/file/move", body);
    EXPECT_EQ(reply.status, c.status) << body.dump() << " " << reply.body;
    // A refusal has no new address, id or etag to compare.
    if (c.status != 200) continue;
    EXPECT_EQ(reply.data["to"], c.to);
    EXPECT_EQ(reply.data["id"], file["id"]);
    EXPECT_EQ(reply.data["etag"], file["etag"]);
  }
  EXPECT_EQ(get("/download/demo-blog/img/c%20d.txt").body, "content");
}

TEST_F(LocalChanges, ARenameOfTheNameAloneKeepsTheStoredName) {
  const json file = put_file("demo-site", "news", "stored.txt", "x");
  const std::string cursor = head_cursor();
  // The file is named by its id here and not by its address. Only the shown `name` changes, so
  // addresses built from `stored_name` go on working.
  auto renamed = post("/sync/rename", json{{"id", file["id"]}, {"name", "Shown name.txt"}});
  ASSERT_EQ(renamed.status, 200) << renamed.body;
  EXPECT_EQ(renamed.data["file"]["etag"], file["etag"]);
  EXPECT_EQ(renamed.data["file"]["stored_name"], "stored.txt");
  std::optional<std::string> after = cursor;
  auto records = feed(after);
  // The client still has to hear of the new name, so the rename makes one feed record although
  // neither the content nor the address changed.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["name"], "Shown name.txt");

  struct Case {
    json body;
    long status;
  };
  // A slash, an empty name, a missing name and an id in quotes are refused for their form. Only a
  // well-formed id that matches no file gets a 404.
  const Case cases[] = {
      {{{"id", file["id"]}, {"name", "a/b"}}, 422},
      {{{"id", file["id"]}, {"name", ""}}, 422},
      {{{"id", file["id"]}}, 422},
      {{{"id", "7"}, {"name", "x"}}, 422},
      {{{"id", 999999}, {"name", "x"}}, 404},
  };
  for (const auto& c : cases) EXPECT_EQ(post("/sync/rename", c.body).status, c.status) << c.body.dump();
}

TEST_F(LocalChanges, FolderAndSubfolderRenamesMoveEveryFileInside) {
  put_file("demo-site", "photos", "2024/jan/a.png", "a");
  put_file("demo-site", "photos", "2024/feb/b.png", "b");
  put_file("demo-site", "photos", "top.png", "t");
  const std::string cursor = head_cursor();

  // `archive` does not exist yet and comes into being with the rename. The two files lie one level
  // deeper, in jan and feb, and are counted all the same.
  auto sub = post("/folders/demo-site/photos/subfolders/rename", json{{"path", "2024"}, {"new_path", "archive/2024"}});
  ASSERT_EQ(sub.status, 200) << sub.body;
  EXPECT_EQ(sub.data["path"], "archive/2024");
  EXPECT_EQ(sub.data["files"], 2);
  // All three files move this time, the two that the first rename has just moved among them.
  auto whole = post("/folders/demo-site/photos/rename", json{{"new_name", "pictures"}});
  ASSERT_EQ(whole.status, 200) << whole.body;
  EXPECT_EQ(whole.data["files"], 3);

  std::optional<std::string> after = cursor;
  std::set<std::string> places;
  // Both renames are read in one go. A set drops repeats, so this shows that no place in between,
  // such as photos/archive/2024/jan/a.png, is reported, but not how many records there were.
  for (const auto& record : feed(after)) places.insert(record["folder"].get<std::string>() + "/" + record["stored_name"].get<std::string>());
  EXPECT_EQ(places, (std::set<std::string>{"pictures/archive/2024/jan/a.png", "pictures/archive/2024/feb/b.png", "pictures/top.png"}));

  struct Case {
    std::string path;
    json body;
    long status;
  };
  // The second row really renames the folder, so every later row has to say docs2. The empty
  // braces send a JSON null and not an empty object. Moving `archive` to `archive/inner` would put
  // the folder inside itself and is refused.
  const Case cases[] = {
      {"/folders/demo-site/pictures/rename", {{"new_name", "img"}}, 409},       // a system folder's name
      {"/folders/demo-site/pictures/rename", {{"new_name", "docs2"}}, 200},
      {"/folders/demo-site/docs2/rename", {{"new_name", "trash"}}, 422},        // reserved
      {"/folders/demo-site/docs2/rename", {{"new_name", "Big"}}, 422},
      {"/folders/demo-site/docs2/rename", {{"new_name", "photos-2024"}}, 409},  // exists
      {"/folders/demo-site/img/rename", {{"new_name", "images"}}, 403},         // system folders stay
      {"/folders/demo-site/nothing/rename", {{"new_name", "x"}}, 404},
      {"/folders/demo-site/docs2/rename", {}, 422},
      {"/folders/demo-site/docs2/subfolders/rename", {{"path", "archive"}, {"new_path", "archive/inner"}}, 422},
      {"/folders/demo-site/docs2/subfolders/rename", {{"path", "archive"}, {"new_path", "a/../b"}}, 422},
      {"/folders/demo-site/docs2/subfolders/rename", {{"path", "missing"}, {"new_path", "b"}}, 404},
      {"/folders/demo-site/docs2/subfolders/rename", {{"path", "archive"}}, 422},
  };
  for (const auto& c : cases) EXPECT_EQ(post(c.path, c.body).status, c.status) << c.path << " " << c.body.dump();

  // A subfolder renamed onto names that are taken is refused as a whole.
  put_file("demo-site", "docs2", "old/2024/jan/a.png", "clash");
  // Only jan/a.png meets a taken name, while feb/b.png would have had room under `old`. The 409
  // covers both.
  EXPECT_EQ(post("/folders/demo-site/docs2/subfolders/rename", json{{"path", "archive"}, {"new_path", "old"}}).status, 409);
  // Reading "a" at the old place shows that the refused rename moved nothing and overwrote
  // nothing.
  EXPECT_EQ(get("/download/demo-site/docs2/archive/2024/jan/a.png").body, "a");
}

TEST_F(LocalChanges, OnlyEmptyFoldersAreRemoved) {
  put_file("demo-site", "attic", "keep/a.txt", "a");
  // Puts in a folder with no file anywhere below it, as the counterpart to `keep`.
  ASSERT_EQ(control("POST", "/folders", json{{"domain", "demo-site"}, {"folder", "attic"}, {"path", "empty/deeper"}}).status, 200);
  struct Case {
    std::string method;
    std::string path;
    long status;
  };
  // Emptiness is judged by files: `empty` still holds the folder `deeper` and is removed together
  // with it, so the same request then finds nothing. `attic` is refused because of the file in
  // `keep`.
  const Case cases[] = {
      {"DELETE", "/folders/demo-site/attic", 409},
      {"DELETE", "/folders/demo-site/attic/subfolders?path=keep", 409},
      {"DELETE", "/folders/demo-site/attic/subfolders?path=empty", 200},
      {"DELETE", "/folders/demo-site/attic/subfolders?path=empty", 404},
      {"DELETE", "/folders/demo-site/attic/subfolders", 422},
      {"DELETE", "/folders/demo-site/attic/subfolders?path=a%2F..%2Fb", 422},
      {"DELETE", "/folders/demo-site/img", 403},
      {"DELETE", "/folders/demo-site/nothing", 404},
      {"DELETE", "/folders/nowhere/attic", 404},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.method, c.path).status, c.status) << c.path;
  // A file in the trash no longer holds its folder, so the folder that was refused above can now
  // be removed.
  ASSERT_EQ(post("/trash", json{{"urls", {url_of("demo-site", "attic", "keep/a.txt")}}}).status, 200);
  EXPECT_EQ(call("DELETE", "/folders/demo-site/attic").status, 200);
  auto domains = get("/domains");
  for (const auto& domain : domains.data["domains"])
    for (const auto& folder : domain["folders"]) EXPECT_NE(folder["name"], "attic");
}

TEST_F(LocalChanges, TheTrashTakesAddressesAndNamesWhatItCouldNotTake) {
  const std::string cursor = head_cursor();
  const std::string cdn = service().cdn_base();
  // Two addresses are good, one raw and one percent-encoded. The third names no stored file and
  // the fourth lies outside the service. The bad ones do not stop the good ones.
  auto reply = post("/trash", json{{"urls",
                                    {url_of("demo-site", "docs", "Отчёт за май.txt"),
                                     cdn + "/demo-site/img/Team%20photo%202024.png", url_of("demo-site", "docs", "no.txt"),
                                     "https://elsewhere.example/x/y/z"}}});
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.data["trashed"].size(), 2u);
  ASSERT_EQ(reply.data["failed"].size(), 2u);
  // Failures keep the order of the request, so the first is no.txt.
  EXPECT_EQ(reply.data["failed"][0]["error"], "File not found");
  std::optional<std::string> after = cursor;
  auto records = feed(after);
  // Only the two files that were taken reach the feed, each as a deletion.
  ASSERT_EQ(records.size(), 2u);
  for (const auto& record : records) EXPECT_TRUE(record["deleted"].get<bool>());

  json many = json::array();
  // None of these names a stored file, but an unknown address alone would only land in `failed`.
  // The 422 therefore comes from the length of the list, and no part of it is worked off.
  for (int i = 0; i < 501; ++i) many.push_back(url_of("demo-site", "docs", "x"));
  EXPECT_EQ(post("/trash", json{{"urls", many}}).status, 422);
  EXPECT_EQ(post("/trash", json{{"urls", "one"}}).status, 422);
  EXPECT_EQ(post("/trash", json{{"urls", json::array()}}).data["trashed"].size(), 0u);
}

}  // namespace
}  // namespace vt::devservice::testing
