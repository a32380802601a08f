// The change feed as the sync engine reads it: a full listing without a cursor, pages with
// cursors, deleted records, the echo of the reader's own changes, and refusals of bad input.
#include <set>

#include "tests/devservice/file_api_fixture.h"

namespace vt::devservice::testing {
namespace {

using ChangesFeed = FileApiTest;

// The exact member order of a change record. The listing test compares whole sequences, so adding,
// dropping or reordering a member in the feed fails there until this list follows.
const char* kMembers[] = {"etag", "id", "domain", "folder", "name", "stored_name", "size", "updated_at", "deleted"};

TEST_F(ChangesFeed, AFullListingNamesEveryFileOnceWithTheMembersInOrder) {
  std::optional<std::string> cursor;
  // Fourteen records cannot fit on a page of five, so the listing has to be carried over by
  // cursors. feed leaves the last one in cursor for the poll further down.
  auto records = feed(cursor, 5);
  // The demo account starts with its tree: every file, each once, none deleted.
  ASSERT_EQ(records.size(), 14u);
  std::set<int64_t> ids;
  // Parsed again from the raw text: ordered_json keeps members as they were sent, while nlohmann's
  // default object type sorts them by key and would hide a wrong order.
  const auto page = nlohmann::ordered_json::parse(get("/sync/changes?limit=3").body);
  for (const auto& change : page["changes"]) {
    std::vector<std::string> order;
    for (const auto& [member, value] : change.items()) order.push_back(member);
    EXPECT_EQ(order, std::vector<std::string>(std::begin(kMembers), std::end(kMembers)));
  }
  for (const auto& record : records) {
    ids.insert(record["id"].get<int64_t>());
    EXPECT_FALSE(record["deleted"].get<bool>());
    EXPECT_EQ(record["etag"].get<std::string>().size(), 32u);
  }
  // Fourteen records and fourteen distinct ids together prove that no file was repeated across a
  // page boundary.
  EXPECT_EQ(ids.size(), 14u);
  // An assertion rather than an expectation, because the cursor is dereferenced right after.
  ASSERT_TRUE(cursor);

  // Nothing changed since: the next poll is empty and keeps its position.
  auto again = get("/sync/changes?limit=500&cursor=" + query_encode(*cursor));
  ASSERT_EQ(again.status, 200);
  EXPECT_TRUE(again.data["changes"].empty());
  EXPECT_FALSE(again.data["has_more"].get<bool>());
  EXPECT_EQ(again.data["next_cursor"], *cursor);
}

TEST_F(ChangesFeed, PagesFollowTheLimitAndTheCursorOfThePageBefore) {
  json files = json::array();
  // 1200 files on top of the 14 seeded ones make 1214, more than one page of 1000. A limit of 500
  // then gives 500, 500 and 214, and a limit of 1000 gives 1000 and 214.
  for (int i = 0; i < 1200; ++i)
    files.push_back({{"domain", "demo-site"}, {"folder", "bulk"}, {"path", "f" + std::to_string(i)}, {"content", "x"}});
  ASSERT_EQ(control("POST", "/files", json{{"files", files}}).status, 200);

  struct Case {
    int limit;
    size_t pages;
  };
  // A limit of 5000 must give the same two pages as 1000: too large a limit is lowered, not
  // refused.
  for (const Case c : {Case{500, 3}, Case{1000, 2}, Case{5000, 2}}) {
    std::optional<std::string> cursor;
    size_t pages = 0, seen = 0;
    // Written out instead of calling feed, which returns the records but not how many pages they
    // took.
    while (true) {
      std::string path = "/sync/changes?limit=" + std::to_string(c.limit);
      if (cursor) path += "&cursor=" + query_encode(*cursor);
      auto page = get(path);
      ASSERT_EQ(page.status, 200) << page.body;
      ++pages;
      // A page holds at most the limit asked for, and at most 1000.
      EXPECT_LE(page.data["changes"].size(), static_cast<size_t>(std::min(c.limit, 1000)));
      seen += page.data["changes"].size();
      cursor = page.data["next_cursor"].get<std::string>();
      if (!page.data["has_more"].get<bool>()) break;
    }
    EXPECT_EQ(seen, 1214u) << c.limit;
    EXPECT_EQ(pages, c.pages) << c.limit;
  }
}

TEST_F(ChangesFeed, ChangesAfterACursorComeOnceInTheirLatestStateWithDeletionsMarked) {
  const json a = put_file("demo-site", "news", "a.txt", "first");
  const json b = put_file("demo-site", "news", "b.txt", "second");
  // Taken after both files exist, so their creation lies before the cursor and only the later
  // changes may come back.
  const std::string start = head_cursor();

  // Another device changes a, renames b and deletes the demo readme.
  put_file("demo-site", "news", "a.txt", "first, edited");
  // The second overwrite adds no record. Four changes to three files must give three records, with
  // a at its final size of 19 bytes.
  put_file("demo-site", "news", "a.txt", "first, edited twice");
  ASSERT_EQ(control("POST", "/files/move", json{{"id", b["id"]}, {"path", "b renamed.txt"}}).status, 200);
  ASSERT_EQ(control("POST", "/files/delete", json{{"url", url_of("demo-site", "docs", "readme.md")}}).status, 200);

  std::optional<std::string> cursor = start;
  auto records = feed(cursor);
  ASSERT_EQ(records.size(), 3u);
  std::map<int64_t, json> by_id;
  // Keyed by id because an overwrite and a rename both keep it, which leaves the checks
  // independent of record order. An id that never came yields a null value here, so the
  // comparisons fail instead of crashing.
  for (const auto& record : records) by_id[record["id"].get<int64_t>()] = record;
  EXPECT_EQ(by_id[a["id"].get<int64_t>()]["size"], std::string("first, edited twice").size());
  EXPECT_NE(by_id[a["id"].get<int64_t>()]["etag"], a["etag"]);
  EXPECT_EQ(by_id[b["id"].get<int64_t>()]["stored_name"], "b renamed.txt");
  EXPECT_EQ(by_id[b["id"].get<int64_t>()]["etag"], b["etag"]);  // a rename keeps the content's tag
  int deleted = 0;
  for (const auto& record : records) deleted += record["deleted"].get<bool>() ? 1 : 0;
  EXPECT_EQ(deleted, 1);

  // A deleted file is not part of a later full listing.
  std::optional<std::string> none;
  // An empty optional makes feed start without a cursor. A deletion is told only to a reader that
  // resumes from an earlier position.
  for (const auto& record : feed(none)) EXPECT_NE(record["stored_name"], "readme.md");
}

TEST_F(ChangesFeed, TheReadersOwnChangesComeBackToIt) {
  const std::string start = head_cursor();
  // Made through the file API with the reader's own key, not through the control API, since the
  // point is that the feed does not filter out the caller's changes.
  auto moved = post("/file/move", json{{"url", url_of("demo-site", "docs", "readme.md")},
                                       {"new_domain", "demo-site"},
                                       {"new_folder", "docs"},
                                       {"new_filename", "old/readme.md"}});
  ASSERT_EQ(moved.status, 200) << moved.body;
  auto trashed = post("/trash", json{{"urls", {url_of("demo-site", "img", "logo.png")}}});
  ASSERT_EQ(trashed.status, 200);

  std::optional<std::string> cursor = start;
  auto records = feed(cursor);
  ASSERT_EQ(records.size(), 2u);
  // Read by position: the move was made before the trashing and must come first. The moved file
  // keeps its id, and the slash in its new name becomes part of the stored name.
  EXPECT_EQ(records[0]["stored_name"], "old/readme.md");
  EXPECT_EQ(records[0]["id"], moved.data["id"]);
  EXPECT_FALSE(records[0]["deleted"].get<bool>());
  EXPECT_EQ(records[1]["stored_name"], "logo.png");
  EXPECT_TRUE(records[1]["deleted"].get<bool>());
}

TEST_F(ChangesFeed, BadRequestsAreRefusedWithoutChangingAnything) {
  const std::string cursor = head_cursor();
  struct Case {
    std::string query;
    // No value means the fixture's own key, and an empty string means that no key is sent at all.
    std::optional<std::string> key;
    long status;
  };
  // The last row keeps everything up to the cursor's final dash and swaps in a far higher number,
  // so only the position is wrong and not the store it belongs to.
  const Case cases[] = {
      {"?limit=500", "key-not-issued", 401},
      {"?limit=500", std::string(), 401},
      {"?limit=0", std::nullopt, 400},
      {"?limit=-3", std::nullopt, 400},
      {"?limit=ten", std::nullopt, 400},
      {"?limit=500&cursor=", std::nullopt, 400},
      {"?limit=500&cursor=garbage", std::nullopt, 400},
      // A cursor of another store, or one from the future, is refused rather than misread.
      {"?limit=500&cursor=c1-0000000000000000-1", std::nullopt, 400},
      {"?limit=500&cursor=" + query_encode(cursor.substr(0, cursor.rfind('-')) + "-ffffff"), std::nullopt, 400},
  };
  for (const auto& c : cases) {
    auto reply = call("GET", "/sync/changes" + c.query, std::nullopt, c.key);
    EXPECT_EQ(reply.status, c.status) << c.query;
    // A reply that is not JSON has null data, for which contains is false, so this also checks
    // that the refusal has a JSON body.
    EXPECT_TRUE(reply.data.contains("detail")) << c.query;
  }
  // An equal head cursor shows that none of the refused requests added a change.
  EXPECT_EQ(head_cursor(), cursor);
}

TEST_F(ChangesFeed, ScriptedFaultsReplaceOrBreakThePage) {
  struct Case {
    json rule;
    long status;
    // Whether the client reports an error. Broken rows still expect status 200, because the status
    // had arrived before the body failed.
    bool broken;
  };
  const Case cases[] = {
      {{{"path", "/sync/changes"}, {"status", 503}, {"body", {{"detail", "busy"}}}, {"times", 1}}, 503, false},
      {{{"path", "/sync/changes"}, {"status", 401}, {"times", 1}}, 401, false},
      {{{"path", "/sync/changes"}, {"pass", true}, {"cut_after", 40}, {"times", 1}}, 200, true},
      {{{"path", "/sync/changes"}, {"pass", true}, {"reset_after", 10}, {"times", 1}}, 200, true},
      {{{"path", "/sync/changes"}, {"drop", true}, {"times", 1}}, 200, true},
  };
  for (const auto& c : cases) {
    // Each rule is good for one request, so the first poll below meets the fault and the second
    // must not.
    ASSERT_EQ(control("POST", "/rules", c.rule).status, 200);
    auto reply = get("/sync/changes?limit=500");
    EXPECT_EQ(reply.status, c.status) << c.rule.dump();
    EXPECT_EQ(reply.error.has_value(), c.broken) << c.rule.dump();
    // The rule was used up: the next poll is whole.
    auto whole = get("/sync/changes?limit=500");
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.data["changes"].size(), 14u);
  }
}

}  // namespace
}  // namespace vt::devservice::testing
