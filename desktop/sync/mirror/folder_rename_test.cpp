/*
 * Moves folders in the tests' sync folder and checks what the rename did on both sides: the
 * requests sent, the files live on the service, the index, the placeholders and the log. known()
 * seeds a file, layer_->move_item() returns whether the rename was let through, and settle() comes
 * before the checks because placeholder marking and folder cleanup go on after the answer. The
 * cases run from one-request renames through file-by-file moves to refusals, failures and a spent
 * budget.
 */
#include "desktop/sync/mirror/folder_rename.h"

#include <gtest/gtest.h>

#include <atomic>

#include "desktop/sync/mirror/mirror_testing.h"
#include "desktop/sync/paths/path_sets.h"

namespace vt::sync {
namespace {

using testing::json;

class FolderRenames : public testing::LocalChangesTest {
 protected:
  void TearDown() override {
    // The budget is global to the process, so a value one test shortened would reach the next; the
    // reset here also runs after a failed ASSERT.
    set_folder_move_budget(std::chrono::milliseconds(0));
    LocalChangesTest::TearDown();
  }
  // Path and body in one string, so a comparison covers both. The JSON keys come out sorted, hence
  // new_path before path; a request without a body, such as the DELETE, adds no trailing space.
  std::vector<std::string> sent(const std::string& method, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& r : requests(method, prefix)) out.push_back(r.path + (r.body.empty() ? "" : " " + r.body));
    return out;
  }
};

TEST_F(FolderRenames, AFolderRenameIsOneRequestAndTheFilesFollow) {
  const std::int64_t a = known("demo-site/photos/a.png", "demo-site", "photos", "a.png");
  const std::int64_t b = known("demo-site/photos/2024/b.png", "demo-site", "photos", "2024/b.png");
  ASSERT_TRUE(layer_->move_item(at("demo-site/photos"), at("demo-site/pics")));
  settle();
  EXPECT_EQ(sent("POST", "/folders"), std::vector<std::string>{R"(/folders/demo-site/photos/rename {"new_name":"pics"})"});
  EXPECT_TRUE(requests("POST", "/file/move").empty());
  EXPECT_TRUE(live("demo-site", "pics", "a.png"));
  EXPECT_TRUE(live("demo-site", "pics", "2024/b.png"));
  EXPECT_EQ(file_index_get(a)->path, at("demo-site/pics/a.png"));
  EXPECT_EQ(file_index_get(b)->target(), (Target{"demo-site", "pics", "2024/b.png"}));
  // The rename's reply names no versions: each file keeps the one it had, and the feed's change
  // of it, compared by version, tells an echo from another device's edit.
  EXPECT_EQ(file_index_get(b)->etag, live("demo-site", "pics", "2024/b.png")->etag);
  // Without a version in the reply, an own change is noted only when no base version was known;
  // here there was one.
  EXPECT_FALSE(take_own_server_change(at("demo-site/pics/2024/b.png")));
  auto identity = read_placeholder_identity(*layer_, at("demo-site/pics/2024/b.png"));
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->identity, identity_blob({"demo-site", "pics", "2024/b.png"}, b));
  EXPECT_EQ(log_texts("ok"), std::vector<std::string>{"Папка перенесена на CDN: demo-site/photos → demo-site/pics (файлов: 2)"});
  EXPECT_TRUE(WAKE.load());
}

TEST_F(FolderRenames, AnEditNotSentYetInsideTheFolderStaysAnEdit) {
  // Three states around the rename: a.txt edited before it, b.txt edited between the answer and
  // the remark, c.txt untouched.
  known_here("demo-site/photos/a.txt", "demo-site", "photos", "a.txt", "v1");
  known_here("demo-site/photos/2024/b.txt", "demo-site", "photos", "2024/b.txt", "v1");
  known_here("demo-site/photos/2024/c.txt", "demo-site", "photos", "2024/c.txt", "v1");
  ASSERT_TRUE(layer_->write_file(at("demo-site/photos/a.txt"), 0, "v2, edited here"));
  ASSERT_TRUE(layer_->move_item(at("demo-site/photos"), at("demo-site/pics")));
  // Written after the rename went through, before the placeholder is marked again.
  ASSERT_TRUE(layer_->write_file(at("demo-site/pics/2024/b.txt"), 0, "v2, edited here"));
  settle();
  // The reply names no version, so all three remarks are asked to mark in sync; the basis taken
  // before the request is what lets only c.txt be marked, and the two edits still show as unsent.
  for (const auto& [rel, in_sync] : {std::pair{"demo-site/pics/a.txt", false}, std::pair{"demo-site/pics/2024/b.txt", false},
                                     std::pair{"demo-site/pics/2024/c.txt", true}}) {
    auto identity = read_placeholder_identity(*layer_, at(rel));
    ASSERT_TRUE(identity) << rel;
    EXPECT_EQ(identity->in_sync, in_sync) << rel;
  }
  EXPECT_TRUE(live("demo-site", "pics", "a.txt"));
}

// `mkdir` makes a plain folder, which has no record of its own; the files uploaded into it do.
TEST_F(FolderRenames, AFolderTheUserMadeIsRenamedOnTheServiceWithItsFiles) {
  folders("demo-site/photos");
  testing::fs::create_directories(at("demo-site/photos/trip/day1"));
  const std::int64_t a = known("demo-site/photos/trip/a.txt", "demo-site", "photos", "trip/a.txt");
  const std::int64_t b = known("demo-site/photos/trip/day1/b.txt", "demo-site", "photos", "trip/day1/b.txt");
  // Domain and folder stay the same and both paths go one level deeper, so one subfolder request
  // covers trip and day1.
  ASSERT_TRUE(layer_->move_item(at("demo-site/photos/trip"), at("demo-site/photos/holiday")));
  settle();
  EXPECT_EQ(sent("POST", "/folders"),
            std::vector<std::string>{R"(/folders/demo-site/photos/subfolders/rename {"new_path":"holiday","path":"trip"})"});
  EXPECT_TRUE(live("demo-site", "photos", "holiday/a.txt"));
  EXPECT_TRUE(live("demo-site", "photos", "holiday/day1/b.txt"));
  EXPECT_FALSE(live("demo-site", "photos", "trip/a.txt"));
  EXPECT_EQ(file_index_get(a)->path, at("demo-site/photos/holiday/a.txt"));
  EXPECT_EQ(file_index_get(b)->target(), (Target{"demo-site", "photos", "holiday/day1/b.txt"}));
}

TEST_F(FolderRenames, ASubfolderRenameTakesThePathTheServiceGave) {
  const std::int64_t a = known("demo-site/photos/2024/jan/a.png", "demo-site", "photos", "2024/jan/a.png");
  // Lies beside the renamed subfolder, so it is not among the files whose records change.
  known("demo-site/photos/top.png", "demo-site", "photos", "top.png");
  ASSERT_TRUE(layer_->move_item(at("demo-site/photos/2024"), at("demo-site/photos/archive")));
  settle();
  EXPECT_EQ(sent("POST", "/folders"),
            std::vector<std::string>{R"(/folders/demo-site/photos/subfolders/rename {"new_path":"archive","path":"2024"})"});
  EXPECT_TRUE(live("demo-site", "photos", "archive/jan/a.png"));
  EXPECT_EQ(file_index_get(a)->target(), (Target{"demo-site", "photos", "archive/jan/a.png"}));
  EXPECT_EQ(file_index_get(a)->path, at("demo-site/photos/archive/jan/a.png"));
}

TEST_F(FolderRenames, OtherMovesGoFileByFileAndTheEmptiedFolderIsRemoved) {
  // The local name differs from the stored one: the stored one is moved.
  const std::int64_t a = known("demo-site/photos/A.png", "demo-site", "photos", "a-1.png");
  const std::int64_t b = known("demo-site/photos/2024/b.png", "demo-site", "photos", "2024/b.png");
  folders("demo-blog/pics");
  ASSERT_TRUE(layer_->move_item(at("demo-site/photos"), at("demo-blog/pics/old")));
  settle();
  const auto moves = requests("POST", "/file/move");
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_TRUE(live("demo-blog", "pics", "old/a-1.png"));
  EXPECT_TRUE(live("demo-blog", "pics", "old/2024/b.png"));
  EXPECT_EQ(file_index_get(a)->path, at("demo-blog/pics/old/A.png"));
  EXPECT_EQ(file_index_get(b)->target(), (Target{"demo-blog", "pics", "old/2024/b.png"}));
  EXPECT_TRUE(file_index_get(b)->etag);
  EXPECT_EQ(sent("DELETE", "/folders"), std::vector<std::string>{"/folders/demo-site/photos"});
  EXPECT_EQ(log_texts("info"), std::vector<std::string>{"Пустая папка удалена на CDN: demo-site/photos"});
}

TEST_F(FolderRenames, FoldersTheServiceWouldNotTakeAreRefused) {
  // The folders need indexed files: without them a rename is let through before names and depth
  // are checked.
  known("demo-site/photos/a.png", "demo-site", "photos", "a.png");
  known("demo-site/img/i.png", "demo-site", "img", "i.png");
  const std::string deep = "demo-site/deep/1/2/3/4/5/6/7";  // and a folder in it: 10 components, the most allowed
  struct Case {
    std::string from, to, warn;
  };
  // Two cases fail for want of a folder part: photos as a target is a domain alone, and demo-site
  // is one already. The deep case has eleven parts, one over the limit of ten. img is refused for
  // its old name, although pictures would do.
  const Case cases[] = {
      {"demo-site/photos", "demo-site/Photos",
       "Папка «Photos» не подходит для CDN: только латиница в нижнем регистре, цифры, «-» и «_»"},
      {"demo-site/photos", "demo-site/my photos",
       "Папка «my photos» не подходит для CDN: только латиница в нижнем регистре, цифры, «-» и «_»"},
      {"demo-site/photos", "demo-site/-x",
       "Папка «-x» не подходит для CDN: только латиница в нижнем регистре, цифры, «-» и «_»"},
      {"demo-site/photos", "demo-site/trash",
       "Папка «trash» не подходит для CDN: только латиница в нижнем регистре, цифры, «-» и «_»"},
      {"demo-site/img", "demo-site/pictures",
       "Системную папку «img» переименовать нельзя, только свою: demo-site/img"},
      {"demo-site/photos", "photos", "Переименовывать и переносить можно только папки внутри домена: demo-site/photos"},
      {"demo-site", "demo-other", "Переименовывать и переносить можно только папки внутри домена: demo-site"},
      {"demo-site/photos", deep + "/8/photos", "Слишком глубокая вложенность: не больше 8 подпапок"},
  };
  folders(deep + "/8");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    core::clear_log();
    EXPECT_FALSE(layer_->move_item(at(c.from), at(c.to)));
    settle();
    // The refused folder keeps its place, which the following cases also rely on.
    EXPECT_TRUE(std::filesystem::exists(at(c.from)));
    EXPECT_EQ(log_texts("warn"), std::vector<std::string>{c.warn});
  }
  EXPECT_TRUE(requests("POST", "/folders").empty());
  EXPECT_TRUE(requests("POST", "/file/move").empty());
  // Ten components, and files moved into a system folder, are accepted.
  EXPECT_TRUE(layer_->move_item(at("demo-site/photos"), at(deep + "/photos")));
  settle();
  // Nine parts in deep plus photos make ten. The folder part changes from photos to deep, so the
  // file is moved by itself.
  EXPECT_TRUE(live("demo-site", "deep", "1/2/3/4/5/6/7/photos/a.png"));
  folders("demo-blog");
  // img does not pass as a name in a folder rename, yet it is accepted here because the domain
  // changes and the files go one by one.
  EXPECT_TRUE(layer_->move_item(at(deep + "/photos"), at("demo-blog/img")));
  settle();
  EXPECT_TRUE(live("demo-blog", "img", "a.png"));
}

TEST_F(FolderRenames, AFolderWithoutKnownFilesGoesAheadWithoutAsking) {
  folders("demo-site/photos/empty");
  folders("demo-site/photos/sub");
  // This name would fail the rule with files inside. Moving out of photos also makes it a
  // file-by-file move, which has nothing to send.
  EXPECT_TRUE(layer_->move_item(at("demo-site/photos/empty"), at("demo-site/Any Name")));
  EXPECT_TRUE(layer_->move_item(at("demo-site/photos/sub"), at("demo-site/photos/renamed")));
  settle();
  // Only a subfolder renamed in its folder is still told to the service.
  EXPECT_EQ(sent("POST", "/folders"),
            std::vector<std::string>{R"(/folders/demo-site/photos/subfolders/rename {"new_path":"renamed","path":"sub"})"});
  // Not even the success line is logged, as the way out for folders without indexed files comes
  // before it.
  EXPECT_TRUE(core::log_entries().empty());
}

TEST_F(FolderRenames, AMoveThatFailsPartWayIsUndoneLocallyAndAsksForAFullListing) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 3; ++i)
    ids.push_back(known("demo-site/photos/f" + std::to_string(i), "demo-site", "photos", "f" + std::to_string(i)));
  folders("demo-blog");
  // The first move fails: nothing moved, nothing to list again.
  service().control().add_rule({.method = "POST", .path = "/file/move", .status = 503, .times = 1});
  EXPECT_FALSE(layer_->move_item(at("demo-site/photos"), at("demo-blog/photos")));
  settle();
  ASSERT_EQ(log_texts("error").size(), 1u);
  EXPECT_TRUE(log_texts("error").front().starts_with(
      "Не удалось перенести папку demo-site/photos: перенесено файлов: 0 из 3, дальше ошибка: сервер ответил кодом 503"))
      << log_texts("error").front();
  // The flags are raised only when at least one file has moved; here the index and the service
  // still agree.
  EXPECT_FALSE(CURSOR_RESET.load());
  EXPECT_FALSE(WAKE.load());
  EXPECT_TRUE(requests("DELETE", "/folders").empty());
  for (auto id : ids) EXPECT_EQ(file_index_get(id)->folder, "photos");
}

// Every look at the clock finds a second gone: the move spends its budget after two files.
class SlowClock final : public Clock {
 public:
  SteadyTime steady_now() const override { return SteadyTime{} + std::chrono::seconds(++reads_); }
  WallTime wall_now() const override { return WallTime{}; }

 private:
  mutable std::atomic<int> reads_{0};
};

TEST_F(FolderRenames, AMoveFileByFileStopsBeforeThePlatformGivesUp) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 4; ++i)
    ids.push_back(known("demo-site/photos/f" + std::to_string(i), "demo-site", "photos", "f" + std::to_string(i)));
  folders("demo-blog");
  SlowClock slow;
  // Swapped in for the move alone: settle() runs on the fixture's clock again, and nothing is left
  // pointing at the local slow when the test ends.
  set_local_time(&slow, &sleeper_);
  // If the deadline's own read gives second n, the deadline lies at n + 2.5. The checks before the
  // files then read n + 1, n + 2 and n + 3: two pass and the third is late.
  set_folder_move_budget(std::chrono::milliseconds(2500));
  EXPECT_FALSE(layer_->move_item(at("demo-site/photos"), at("demo-blog/photos")));
  set_local_time(&time_, &sleeper_);
  settle();
  EXPECT_EQ(requests("POST", "/file/move").size(), 2u);
  ASSERT_EQ(log_texts("error").size(), 1u);
  EXPECT_EQ(log_texts("error").front(),
            "Не удалось перенести папку demo-site/photos: перенесено файлов: 2 из 4, дальше ошибка: время ожидания истекло");
  // What moved stays moved on the service; the folder keeps its place here, and a full listing
  // brings the two sides together.
  EXPECT_TRUE(std::filesystem::exists(at("demo-site/photos")));
  EXPECT_TRUE(CURSOR_RESET.load());
  EXPECT_TRUE(WAKE.load());
  // The index keeps the old places of the two moved files as well, since the list of moves was
  // cleared on failure.
  for (auto id : ids) EXPECT_EQ(file_index_get(id)->domain, "demo-site");
  // Counted rather than named, as the test does not fix the order in which the index yields the
  // files.
  std::size_t moved = 0;
  for (int i = 0; i < 4; ++i) moved += live("demo-blog", "photos", "f" + std::to_string(i)).has_value();
  EXPECT_EQ(moved, 2u);
}

}  // namespace
}  // namespace vt::sync
