#include "desktop/sync/tables/file_index.h"

#include <gtest/gtest.h>

namespace vt::sync {
namespace {

class FileIndexPacking : public ::testing::Test {
 protected:
  void TearDown() override { file_index_clear(); }
};

// The index keeps its entries packed; every entry must come back exactly as it was put,
// whatever its texts look like.
TEST_F(FileIndexPacking, EntriesComeBackExactlyAsPut) {
  const std::string etag32 = "0123456789abcdef0123456789abcdef";
  const std::vector<FileEntry> cases = {
      {"/S/site/img/a.png", "site", "img", "a.png", "2025-01-01T00:00:00Z", etag32, 10},
      // the name differs from the stored name's last part (made safe, or given the id)
      {"/S/site/img/Q_A (7).txt", "site", "img", "sub/Q?A.txt", std::nullopt, "ABCDEF", 0},
      // present but empty texts differ from absent ones
      {"/S/site/x", "site", "", "x", std::string(), std::string(), -1},
      // odd-length, non-hexadecimal and non-ASCII etags and names
      {"/S/д/f/Ёлка.png", "д", "f", "Ёлка.png", "yesterday", "abc", 1 << 30},
      {"/S/d/f/e", "d", "f", "e", std::nullopt, "0g", 5},
      {"relative", "d", "f", "relative", std::nullopt, std::nullopt, 1},
      {"/S/d//double/slash", "d", "", "double/slash", std::nullopt, std::nullopt, 2},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) file_index_put(static_cast<std::int64_t>(i + 1), cases[i]);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto got = file_index_get(static_cast<std::int64_t>(i + 1));
    ASSERT_TRUE(got) << i;
    EXPECT_EQ(*got, cases[i]) << i;
    EXPECT_EQ(got->path.native(), cases[i].path.native()) << i;
  }
  EXPECT_EQ(file_index_copy().size(), cases.size());
  EXPECT_EQ(file_index_find_by_path("/S/SITE/IMG/A.PNG")->first, 1);
  EXPECT_EQ(indexed_domains(), (std::vector<std::string>{"d", "site", "д"}));

  // A move keeps the rest of the entry; the etag changes only when given.
  file_index_set_path(1, "/S/site/img/moved/b.png", 11, Target{"site", "img", "moved/b.png"}, std::nullopt);
  EXPECT_EQ(file_index_get(1), (FileEntry{"/S/site/img/moved/b.png", "site", "img", "moved/b.png",
                                          "2025-01-01T00:00:00Z", etag32, 11}));
  std::vector<std::int64_t> ids;
  file_index_visit_ids([&](std::int64_t id) { ids.push_back(id); });
  EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7}));
}

}  // namespace
}  // namespace vt::sync
