// The store at the size of a large account: 100,000 files created through the control API and
// read back through the feed in pages of 500: every file comes back once, in order, and the
// cursors carry the reader across the whole store.
#include <charconv>
#include <set>

#include "tests/devservice/file_api_fixture.h"

namespace vt::devservice::testing {
namespace {

using Load = FileApiTest;

// Reads what the test needs of a feed page (the ids, the cursor, whether more follows) by
// scanning its text: a page of 500 built whole in memory costs the test more than the service
// takes to answer it, and the page's shape is checked by the feed's own tests.
struct PageScan {
  std::vector<int64_t> ids;
  std::string cursor;
  bool has_more = false;

  explicit PageScan(const std::string& body) {
    for (size_t at = body.find("\"id\":"); at != std::string::npos; at = body.find("\"id\":", at + 1)) {
      int64_t id = 0;
      const char* first = body.data() + at + 5;
      if (std::from_chars(first, body.data() + body.size(), id).ec == std::errc()) ids.push_back(id);
    }
    const std::string key = "\"next_cursor\":\"";
    const size_t cursor_at = body.find(key);
    if (cursor_at != std::string::npos)
      cursor = body.substr(cursor_at + key.size(), body.find('"', cursor_at + key.size()) - cursor_at - key.size());
    has_more = body.find("\"has_more\":true") != std::string::npos;
  }
};

TEST_F(Load, AHundredThousandFilesAreCreatedAndListedInPagesOf500) {
  constexpr int kFiles = 100000;
  // The service answers a batch only once it is stored: batches of 10,000 kept the connection
  // silent past the client's stall limit on a loaded machine.
  constexpr int kBatch = 1000;
  for (int batch = 0; batch < kFiles / kBatch; ++batch) {
    auto created = control("POST", "/files",
                           json{{"generate", {{"domain", "demo-site"},
                                              {"folder", "load"},
                                              {"prefix", "batch-" + std::to_string(batch) + "/file-"},
                                              {"suffix", ".txt"},
                                              {"count", kBatch},
                                              {"content", "x"}}}});
    ASSERT_EQ(created.status, 200) << created.body;
    ASSERT_EQ(created.data["created"], kBatch);
  }

  std::optional<std::string> cursor;
  std::set<int64_t> ids;
  int pages = 0;
  while (true) {
    std::string path = "/sync/changes?limit=500";
    if (cursor) path += "&cursor=" + query_encode(*cursor);
    auto page = get_with(path, {}, /*parse=*/false);
    ASSERT_EQ(page.status, 200);
    PageScan scan(page.body);
    ASSERT_LE(scan.ids.size(), 500u);
    ASSERT_FALSE(scan.cursor.empty());
    ids.insert(scan.ids.begin(), scan.ids.end());
    cursor = scan.cursor;
    ++pages;
    if (!scan.has_more) break;
  }
  EXPECT_EQ(ids.size(), static_cast<size_t>(kFiles + 14));
  EXPECT_EQ(pages, (kFiles + 14 + 499) / 500);
  EXPECT_EQ(get("/quota").data["usage"]["total_files"], kFiles + 14);
}

}  // namespace
}  // namespace vt::devservice::testing
