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

// Lookups by path take the exact path before a case twin, and follow every change of the
// index: puts, moves, removals and clears.
TEST_F(FileIndexPacking, PathLookupsPreferTheExactPathAndFollowChanges) {
  file_index_put(3, {"/S/d/f/note.txt", "d", "f", "note.txt", std::nullopt, "e3", 1});
  file_index_put(7, {"/S/d/f/Note.txt", "d", "f", "Note.txt", std::nullopt, "e7", 1});
  file_index_put(9, {"/S/d/f/Ёлка.txt", "d", "f", "Ёлка.txt", std::nullopt, "e9", 1});
  auto found = [](const char* path) -> std::int64_t {
    auto entry = file_index_find_by_path(path);
    return entry ? entry->first : 0;
  };
  auto exact = [](const char* path) -> std::int64_t {
    auto entry = file_index_find_exact_path(path);
    return entry ? entry->first : 0;
  };
  struct Case {
    const char* path;
    std::int64_t by_path, exact;
  };
  const Case cases[] = {
      {"/S/d/f/note.txt", 3, 3}, {"/S/d/f/Note.txt", 7, 7}, {"/S/d/f/NOTE.TXT", 3, 0},
      {"/S/d/f/ёлка.txt", 9, 0}, {"/S/d/f/Ёлка.txt", 9, 9}, {"/S/d/f/other.txt", 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(found(c.path), c.by_path) << c.path;
    EXPECT_EQ(exact(c.path), c.exact) << c.path;
  }
  EXPECT_EQ(file_index_find_by_path("/S/d/f/Note.txt")->second.etag, "e7");

  file_index_set_path(3, "/S/d/g/note.txt", 1, Target{"d", "g", "note.txt"}, std::nullopt);
  EXPECT_EQ(found("/S/d/f/note.txt"), 7);  // only the twin is left there
  EXPECT_EQ(found("/S/d/g/note.txt"), 3);
  file_index_put(7, {"/S/d/f/Renamed.txt", "d", "f", "Renamed.txt", std::nullopt, "e7", 1});
  EXPECT_EQ(found("/S/d/f/note.txt"), 0);
  EXPECT_EQ(found("/S/d/f/renamed.txt"), 7);
  file_index_remove(7);
  EXPECT_EQ(found("/S/d/f/Renamed.txt"), 0);
  EXPECT_EQ(file_index_remove_if([](const FileEntry& entry) { return entry.folder == "g"; }), 1u);
  EXPECT_EQ(found("/S/d/g/note.txt"), 0);
  file_index_remove_under("/S/d");
  EXPECT_EQ(found("/S/d/f/Ёлка.txt"), 0);
  EXPECT_EQ(file_index_size(), 0u);
  file_index_put(4, {"/S/x", "d", "", "x", std::nullopt, std::nullopt, 1});
  file_index_clear();
  EXPECT_EQ(found("/S/x"), 0);
}

}  // namespace
}  // namespace vt::sync
