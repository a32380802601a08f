/*
 * Tests the folder-name rule, the file index, the lookup of the service file behind a report, and
 * the list of held deletions. Index, identity cache and held list are shared by the whole process,
 * so a test that uses one empties it first; otherwise entries from an earlier test would change
 * its counts and matches.
 */
#include "desktop/sync/tables/local_helpers.h"

#include <gtest/gtest.h>

#include "desktop/sync/tables/file_index.h"

namespace vt::sync {
namespace {

TEST(CdnFolderNames, FollowTheServicesRule) {
  // 48 is the longest length allowed; the same string with one more letter heads the refused
  // names.
  const std::string longest(48, 'a');
  for (const std::string& name : {longest, std::string("a"), std::string("0abc"), std::string("a_b-c"),
                                  std::string("docs2")})
    EXPECT_TRUE(is_valid_cdn_folder_name(name)) << name;
  for (const std::string& name :
       {longest + "a", std::string(""), std::string("_abc"), std::string("-abc"), std::string("Abc"),
        std::string("a.b"), std::string("фото"), std::string("a b"), std::string("js"), std::string("css"),
        std::string("img"), std::string("tmp"), std::string("docs"), std::string("temp"), std::string("audio"),
        std::string("files"), std::string("fonts"), std::string("video"), std::string("trash"), std::string("public"),
        std::string("private"), std::string("versions")})
    EXPECT_FALSE(is_valid_cdn_folder_name(name)) << name;
}

TEST(FileIndexRemoveUnder, TakesThePathInAnyCaseAndWhatLiesBelowInItsCase) {
  file_index_clear();
  // Ids 0 to 2 are to go: the path itself, the path in another case, and a file below it. "docs2"
  // only shares the beginning of the name, and "Docs/a.txt" lies below a folder spelled
  // differently, so ids 3 and 4 stay.
  const char* paths[] = {"/S/site/docs", "/s/SITE/docs", "/S/site/docs/a.txt", "/S/site/docs2/a.txt", "/S/site/Docs/a.txt"};
  for (std::int64_t id = 0; id < 5; ++id) file_index_put(id, FileEntry{paths[id], "site", "", "x", {}, {}, 1});
  file_index_remove_under("/S/site/docs");
  std::vector<std::string> left;
  for (const auto& [id, entry] : file_index_copy()) left.push_back(entry.path.string());
  // The comparison relies on the copy being walked in id order.
  EXPECT_EQ(left, (std::vector<std::string>{"/S/site/docs2/a.txt", "/S/site/Docs/a.txt"}));
  file_index_clear();
}

TEST(FileIndex, SetPathMovesOrAddsAnEntryAndForgetsTheCachedIdentity) {
  file_index_clear();
  identity_cache_clear();
  file_index_put(5, FileEntry{"/S/old.png", "site", "", "old.png", "2025-01-01T00:00:00Z", "e1", 1});
  // The spelling differs from the path set below, so the entry is dropped only if the cache is
  // matched without regard to case.
  identity_cache_put("/S/New.png", {"site", "", "cached.png"});
  identity_cache_put("/S/other.png", {"site", "", "other.png"});

  // Without a new etag the entry keeps "e1", and its time is kept as well, while path, target and
  // the last number are replaced.
  file_index_set_path(5, "/S/new.png", 9, {"site", "img", "new.png"}, std::nullopt);
  EXPECT_EQ(file_index_get(5), (FileEntry{"/S/new.png", "site", "img", "new.png", "2025-01-01T00:00:00Z", "e1", 9}));
  file_index_set_path(5, "/S/new.png", 9, {"site", "img", "new.png"}, "e2");
  EXPECT_EQ(file_index_get(5)->etag, "e2");
  EXPECT_EQ(identity_cache_entries().size(), 1u);  // "/S/New.png" went with the upload's path
  EXPECT_FALSE(identity_cache_find_ci("/S/new.png"));

  // Id 6 is not in the index yet, so an entry is added; there is no earlier time or etag to keep,
  // and both stay absent.
  file_index_set_path(6, "/S/fresh.png", 3, {"d", "", "fresh.png"}, std::nullopt);
  EXPECT_EQ(file_index_get(6), (FileEntry{"/S/fresh.png", "d", "", "fresh.png", std::nullopt, std::nullopt, 3}));
  file_index_clear();
  identity_cache_clear();
}

TEST(FileIndex, IndexedDomainsAreDistinctAndInByteOrder) {
  file_index_clear();
  EXPECT_TRUE(indexed_domains().empty());
  const char* domains[] = {"site", "Site", "ab", "a", "сайт", "site", "B"};
  std::int64_t id = 0;
  for (const char* domain : domains) file_index_put(++id, FileEntry{"/S/" + std::to_string(id), domain, "", "x", {}, {}, 1});
  // Capitals sort before small letters, and the Cyrillic name comes last because its UTF-8 bytes
  // lie above ASCII. "site" was put twice and appears once, while "Site" remains a name of its
  // own.
  EXPECT_EQ(indexed_domains(), (std::vector<std::string>{"B", "Site", "a", "ab", "site", "сайт"}));
  file_index_clear();
}

TEST(FindServerEntry, TheIndexsExactPathThenTheReportsBlobThenAnotherLetterCase) {
  file_index_clear();
  file_index_put(11, FileEntry{"/S/site/A.png", "site", "img", "a.png", {}, {}, 1});
  CloudNotice notice;
  notice.path = "/S/site/A.png";
  // The blob names a different file and id than the index entry, so each result shows which source
  // answered.
  notice.identity = identity_blob({"other", "", "z.png"}, 99);
  EXPECT_EQ(find_server_entry(notice), (ServerRecord{11, {"site", "img", "a.png"}}));
  // Another file that differs only in letter case is never taken for this one while the report
  // says which file it is.
  notice.path = "/S/site/a.PNG";
  // The index has only "A.png", a match by letter case alone, so the blob's id 99 wins.
  EXPECT_EQ(find_server_entry(notice), (ServerRecord{99, {"other", "", "z.png"}}));
  notice.identity.clear();
  // With the blob gone, the same path falls back to the index entry in the other case.
  EXPECT_EQ(find_server_entry(notice), (ServerRecord{11, {"site", "img", "a.png"}}));
  notice.identity = identity_blob({"other", "", "z.png"}, 99);
  notice.path = "/S/site/b.png";
  EXPECT_EQ(find_server_entry(notice), (ServerRecord{99, {"other", "", "z.png"}}));
  notice.identity = "dir:site";
  // The blob is no identity and the index has no b.png in any case, so nothing is found.
  EXPECT_FALSE(find_server_entry(notice));
  notice.identity.clear();
  EXPECT_FALSE(find_server_entry(notice));
  file_index_clear();
}

// The list is emptied first, since records left in it would be counted too.
TEST(HeldDeletes, CountOnlyFileRecordsAndSampleTheFirstFive) {
  (void)held_deletes_take();
  std::vector<PendingDelete> batch;
  for (int i = 0; i < 7; ++i)
    batch.push_back(PendingDelete{"/S/f" + std::to_string(i), "f" + std::to_string(i), Target{"d", "", "f"}, std::nullopt});
  // The folder is put between f0 and f1, so the sample is right only if folders are skipped rather
  // than merely cut off at the end.
  batch.insert(batch.begin() + 1, PendingDelete{"/S/dir", "dir", std::nullopt, std::vector<std::string>{"dir"}});
  batch.push_back(PendingDelete{"/S/dir2", "dir2", std::nullopt, std::vector<std::string>{"dir2"}});
  held_deletes_append(std::move(batch));
  const HeldSummary summary = held_deletes_summary();
  EXPECT_EQ(summary.files, 7u);
  // Five of the seven file names are given, in the order they were held, while the count above
  // still covers all seven.
  EXPECT_EQ(summary.sample, (std::vector<std::string>{"f0", "f1", "f2", "f3", "f4"}));
  // Taking returns folder records as well: 7 files and 2 folders.
  EXPECT_EQ(held_deletes_take().size(), 9u);
  EXPECT_EQ(held_deletes_summary().files, 0u);
}

}  // namespace
}  // namespace vt::sync
