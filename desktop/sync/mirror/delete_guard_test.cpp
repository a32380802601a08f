/*
 * Deletes files through the test's cloud layer and checks what the guard sends to the service,
 * what it holds and what it writes to the log. Files are first made known to the service and the
 * index, then deleted locally; settle then lets the waiting work run on the test's clock. Batches
 * under and over the limit, failed requests and files that reappear are covered. The later tests
 * turn to the cleanup of emptied folders and to the encoding of its addresses.
 */
#include "desktop/sync/mirror/delete_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "desktop/core/log/notify.h"
#include "desktop/sync/mirror/empty_folders.h"
#include "desktop/sync/mirror/mirror_testing.h"
#include "desktop/sync/mirror/server_trash.h"
#include "desktop/sync/paths/path_sets.h"

namespace vt::sync {
namespace {

using testing::json;
namespace fs = std::filesystem;

// The notifier captures nothing, so what it collects lives outside the fixture. The lock is there
// because the guard works on a thread of its own.
std::mutex NOTICES_LOCK;
std::vector<std::string> NOTICES;

class DeleteGuard : public testing::LocalChangesTest {
 protected:
  void SetUp() override {
    LocalChangesTest::SetUp();
    (void)core::notice_board().install_notifier([](const std::string& title, const std::string& body) {
      std::lock_guard lock(NOTICES_LOCK);
      NOTICES.push_back(title + " | " + body);
    });
    // The list outlives a test, so the notices of an earlier one are dropped here.
    std::lock_guard lock(NOTICES_LOCK);
    NOTICES.clear();
  }
  std::vector<std::string> notices() {
    std::lock_guard lock(NOTICES_LOCK);
    return NOTICES;
  }
  // Makes files known as f0.txt, f1.txt and so on, with the same name locally and on the service,
  // and returns their ids in that order.
  std::vector<std::int64_t> known_files(const std::string& folder, int count) {
    std::vector<std::int64_t> ids;
    for (int i = 0; i < count; ++i) {
      const std::string name = "f" + std::to_string(i) + ".txt";
      ids.push_back(known("demo-site/" + folder + "/" + name, "demo-site", folder, name));
    }
    return ids;
  }
  // Adds up addresses, not requests, from the start of the test: a batch of 20 followed by one of
  // 26 gives 46.
  std::size_t trashed_urls() {
    std::size_t count = 0;
    for (const auto& request : requests("POST", "/trash")) count += json::parse(request.body)["urls"].size();
    return count;
  }
};

// Follows one deletion from the local folder to the service's trash. The neighbour keep.txt shows
// that only the deleted file is touched.
TEST_F(DeleteGuard, AQuietBatchGoesToTheTrashAndLeavesTheIndex) {
  const std::int64_t a = known("demo-site/news/a b.txt", "demo-site", "news", "a b.txt");
  known("demo-site/news/keep.txt", "demo-site", "news", "keep.txt");
  ASSERT_TRUE(layer_->delete_item(at("demo-site/news/a b.txt"), platform::DeleteOrder::ChildrenFirst));
  EXPECT_FALSE(fs::exists(at("demo-site/news/a b.txt")));  // the local deletion never waits
  EXPECT_TRUE(requests("POST", "/trash").empty());
  const SteadyTime queued = time_.steady_now();
  settle();

  const auto trashes = requests("POST", "/trash");
  ASSERT_EQ(trashes.size(), 1u);
  // The address goes out as the service stores the name, unescaped.
  EXPECT_EQ(json::parse(trashes[0].body), (json{{"urls", {service().cdn_base() + "/demo-site/news/a b.txt"}}}));
  EXPECT_FALSE(live("demo-site", "news", "a b.txt"));
  EXPECT_TRUE(live("demo-site", "news", "keep.txt"));
  EXPECT_FALSE(file_index_get(a));
  // The queued mark is still on the path after a successful trash; after a failed one it is
  // lifted, as the test of failures checks.
  EXPECT_TRUE(is_delete_queued(at("demo-site/news/a b.txt"), time_));
  EXPECT_EQ(log_texts("ok"), std::vector<std::string>{"Удалён в корзину CDN: demo-site/news/a b.txt"});
  // It waited its quiet time, ticking, and not much longer.
  EXPECT_GE(time_.steady_now() - queued, kDeleteQuietTime);
  // The bound is 2500 + 2 × 300 = 3100 ms. Looking every 300 ms, the guard passes the quiet time
  // at its ninth look, after 2700 ms, which leaves one tick to spare.
  EXPECT_LT(time_.steady_now() - queued, kDeleteQuietTime + 2 * kDeleteGuardTick);
}

// Four waits of 2.1 s make 8.4 s, far more than the quiet time, so the files can share one request
// only if a new deletion starts the wait again.
TEST_F(DeleteGuard, DeletionsKeepJoiningTheBatchWhileTheyComeWithinTheQuietTime) {
  known_files("news", 4);
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(layer_->delete_item(at("demo-site/news/f" + std::to_string(i) + ".txt"),
                                    platform::DeleteOrder::ChildrenFirst));
    // 2.1 s pass for the guard before the next one.
    let_time_pass(7);
    EXPECT_TRUE(requests("POST", "/trash").empty()) << i;
  }
  settle();
  ASSERT_EQ(requests("POST", "/trash").size(), 1u);
  EXPECT_EQ(trashed_urls(), 4u);
  // The newest line comes first in the log, so the files were reported in the order they were
  // deleted, f0 to f3.
  EXPECT_EQ(log_texts("ok"), (std::vector<std::string>{"Удалён в корзину CDN: demo-site/news/f3.txt",
                                                       "Удалён в корзину CDN: demo-site/news/f2.txt",
                                                       "Удалён в корзину CDN: demo-site/news/f1.txt",
                                                       "Удалён в корзину CDN: demo-site/news/f0.txt"}));
}

// Twenty files pass, 25 are held, and a single one then joins them. The same 26 file records are
// afterwards used twice, once for restoring and once for confirming.
TEST_F(DeleteGuard, AMassDeletionIsHeldThenConfirmedOrRestored) {
  known_files("many", 25);
  known_files("few", 20);
  // Up to the limit passes.
  ASSERT_TRUE(layer_->delete_item(at("demo-site/few"), platform::DeleteOrder::ChildrenFirst));
  settle();
  EXPECT_EQ(trashed_urls(), 20u);
  EXPECT_EQ(log_texts("ok").front(), "Удалено в корзину CDN файлов: 20");

  ASSERT_TRUE(layer_->delete_item(at("demo-site/many"), platform::DeleteOrder::FolderFirst));
  settle();
  EXPECT_EQ(trashed_urls(), 20u);
  // Only files are counted: the deleted folder has a record of its own in the list, but the sum
  // stays 25.
  EXPECT_EQ(held_deletes_summary().files, 25u);
  EXPECT_EQ(log_texts("warn"), std::vector<std::string>{"Удалено файлов в папке: 25. Удаление на CDN приостановлено до "
                                                        "подтверждения"});
  for (int i = 0; i < 25; ++i) EXPECT_TRUE(live("demo-site", "many", "f" + std::to_string(i) + ".txt")) << i;

  // While something is held, even a single deletion joins it, and the total is told again.
  known("demo-site/news/one.txt", "demo-site", "news", "one.txt");
  // One file is far below the limit, so it is held only because the list is not empty.
  ASSERT_TRUE(layer_->delete_item(at("demo-site/news/one.txt"), platform::DeleteOrder::ChildrenFirst));
  settle();
  EXPECT_EQ(held_deletes_summary().files, 26u);
  EXPECT_EQ(log_texts("warn").front(), "Удалено файлов в папке: 26. Удаление на CDN приостановлено до подтверждения");
  EXPECT_TRUE(live("demo-site", "news", "one.txt"));
  const std::string open = ". Откройте Varnotek CDN, чтобы удалить их и на CDN или вернуть в папку.";
  EXPECT_EQ(notices(), (std::vector<std::string>{"Подтвердите удаление на CDN | В папке удалено файлов: 25" + open,
                                                 "Подтвердите удаление на CDN | В папке удалено файлов: 26" + open}));

  // Restored: the index forgets the files, so the next full listing brings their placeholders back.
  const std::vector<PendingDelete> held = held_deletes_take();
  // Records with a place stand for files, and only their index entries are removed; nothing is
  // asked of the service, where the files are still live.
  for (const auto& record : held)
    if (record.place) file_index_remove_under(record.path);
  EXPECT_TRUE(index_paths().empty());
  EXPECT_TRUE(live("demo-site", "news", "one.txt"));

  // Held again and confirmed: the whole held list goes to the trash, one request of 26.
  held_deletes_append(held);
  // The index has already forgotten these files, so the trash request has to be built from the
  // places the records carry.
  trash_deleted_batch(held_deletes_take(), layer_.get());
  // The 20 files that passed at the start and the 26 confirmed now make 46.
  EXPECT_EQ(trashed_urls(), 46u);
  EXPECT_FALSE(live("demo-site", "news", "one.txt"));
  EXPECT_FALSE(live("demo-site", "many", "f24.txt"));
  EXPECT_EQ(log_texts("ok").front(), "Удалено в корзину CDN файлов: 26");
}

// With the folder reported first, its records must cover the files below; with the children first,
// files already queued must not be added again. Both orders therefore end at four addresses.
TEST_F(DeleteGuard, AFolderStandsForTheKnownFilesUnderItInEitherReportOrder) {
  for (auto order : {platform::DeleteOrder::FolderFirst, platform::DeleteOrder::ChildrenFirst}) {
    SCOPED_TRACE(order == platform::DeleteOrder::FolderFirst ? "folder first" : "children first");
    const std::string folder = order == platform::DeleteOrder::FolderFirst ? "first" : "last";
    known_files(folder, 3);
    known("demo-site/" + folder + "/2024/deep.txt", "demo-site", folder, "2024/deep.txt");
    // The total runs on through both rounds, so the second starts from 4 and only the difference
    // is compared.
    const std::size_t before = trashed_urls();
    ASSERT_TRUE(layer_->delete_item(at("demo-site/" + folder), order));
    settle();
    // Three files directly in the folder and one in its 2024 subfolder, which the folder's records
    // must reach too.
    EXPECT_EQ(trashed_urls() - before, 4u);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(live("demo-site", folder, "f" + std::to_string(i) + ".txt"));
    EXPECT_FALSE(live("demo-site", folder, "2024/deep.txt"));
  }
  // The emptied folders went on the service too, a little later.
  const auto removals = requests("DELETE", "/folders/demo-site/");
  std::vector<std::string> paths;
  // The query is joined to the path so that the removal of a subfolder cannot pass for the removal
  // of the folder itself.
  for (const auto& r : removals) paths.push_back(r.path + (r.query.empty() ? "" : "?" + r.query));
  EXPECT_NE(std::find(paths.begin(), paths.end(), "/folders/demo-site/first"), paths.end()) << ::testing::PrintToString(paths);
  EXPECT_NE(std::find(paths.begin(), paths.end(), "/folders/demo-site/last"), paths.end()) << ::testing::PrintToString(paths);
}

TEST_F(DeleteGuard, LetterCaseTellsFilesApart) {
  // Known first, so a case-blind look-up of the index finds it before the other.
  known("demo-site/news/Report.pdf", "demo-site", "news", "Report.pdf");
  // The local name and the stored name differ on purpose: deleting report.pdf must trash
  // report-1.pdf, so the name sent has to come from the index entry and not from the path.
  known("demo-site/news/report.pdf", "demo-site", "news", "report-1.pdf");
  ASSERT_TRUE(layer_->delete_item(at("demo-site/news/report.pdf"), platform::DeleteOrder::ChildrenFirst));
  settle();
  EXPECT_TRUE(live("demo-site", "news", "Report.pdf"));
  EXPECT_FALSE(live("demo-site", "news", "report-1.pdf"));
}

TEST_F(DeleteGuard, AFileThatStandsAgainIsNotTrashed) {
  // An editor's safe-save: the file is deleted and at once written anew under its name. A folder
  // made under the name stands for no file: the deleted one still goes.
  known("demo-site/news/doc.txt", "demo-site", "news", "doc.txt");
  known("demo-site/news/gone.txt", "demo-site", "news", "gone.txt");
  known("demo-site/news/thing", "demo-site", "news", "thing");
  for (const char* name : {"doc.txt", "gone.txt", "thing"})
    ASSERT_TRUE(layer_->delete_item(at(std::string("demo-site/news/") + name), platform::DeleteOrder::ChildrenFirst));
  // Written before the clock moves, so the file stands again by the time the quiet time is over
  // and the guard looks at the batch.
  std::ofstream(at("demo-site/news/doc.txt")) << "new content";
  fs::create_directory(at("demo-site/news/thing"));
  settle();
  EXPECT_TRUE(live("demo-site", "news", "doc.txt"));
  EXPECT_FALSE(live("demo-site", "news", "gone.txt"));
  EXPECT_FALSE(live("demo-site", "news", "thing"));
  auto lines = log_texts("ok");
  // Sorted because the order of the two deletions does not matter here.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"Удалён в корзину CDN: demo-site/news/gone.txt",
                                            "Удалён в корзину CDN: demo-site/news/thing"}));
}

// A request can fail by its status, by a reply that lists files it did not delete, or by a lost
// connection. In all three cases the files must stay live and the next poll must be told to list
// everything.
TEST_F(DeleteGuard, AFailedTrashBringsTheFilesBackRatherThanForgettingThem) {
  // The error is compared as the beginning of the log line, so further text may follow it. In the
  // second case two entries failed but only one gives a reason: the message counts 2 and quotes
  // "locked".
  struct Case {
    devservice::Rule fault;
    std::string error;
  };
  const Case cases[] = {
      {{.method = "POST", .path = "/trash", .status = 503, .body = R"({"detail":"down"})", .times = 1},
       "Не удалось удалить на CDN файлов: 2: сервер ответил кодом 503"},
      {{.method = "POST", .path = "/trash", .body = R"({"failed":[{"url":"x","error":"locked"},{}]})", .times = 1},
       "Не удалось удалить на CDN файлов: 2: сервер не удалил файлов: 2: locked"},
      {{.method = "POST", .path = "/trash", .drop = true, .times = 1}, "Не удалось удалить на CDN файлов: 2: нет связи"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    core::clear_log();
    // Both flags are global and are cleared for each case; otherwise a later case could pass on
    // what an earlier one had set.
    CURSOR_RESET.store(false);
    WAKE.store(false);
    // Each case gets its own folder, c1 to c3, so its paths carry no marks from the cases before
    // it.
    const std::string folder = "c" + std::to_string(++n);
    known_files(folder, 2);
    service().control().add_rule(c.fault);
    ASSERT_TRUE(layer_->delete_item(at("demo-site/" + folder + "/f0.txt"), platform::DeleteOrder::ChildrenFirst));
    ASSERT_TRUE(layer_->delete_item(at("demo-site/" + folder + "/f1.txt"), platform::DeleteOrder::ChildrenFirst));
    settle();
    // Two files fail in one request, and one line reports both.
    ASSERT_EQ(log_texts("error").size(), 1u);
    EXPECT_TRUE(log_texts("error").front().starts_with(c.error)) << log_texts("error").front();
    EXPECT_TRUE(live("demo-site", folder, "f0.txt"));
    EXPECT_TRUE(index_paths().empty() || index_paths().size() == static_cast<std::size_t>(2 * (n - 1)));
    // The next poll lists everything, and nothing keeps it from bringing the files back.
    EXPECT_TRUE(CURSOR_RESET.load());
    EXPECT_TRUE(WAKE.load());
    EXPECT_FALSE(is_delete_queued(at("demo-site/" + folder + "/f0.txt"), time_));
    EXPECT_FALSE(is_deleting(at("demo-site/" + folder + "/f0.txt")));
  }
}

// A batch of 1200 splits into 500, 500 and 200. The first chunk is accepted and the second
// refused, so the last 200 are not sent.
TEST_F(DeleteGuard, BigBatchesGoInChunksAndStopAtTheFirstFailure) {
  std::vector<PendingDelete> batch;
  for (int i = 0; i < 1200; ++i) {
    const fs::path path = at("demo-site/bulk/" + std::to_string(i));
    // The entries go straight into the index, with no files behind them on the service; the
    // replies come from the rules below.
    file_index_put(100000 + i, FileEntry{path, "demo-site", "bulk", std::to_string(i), {}, {}, 1});
    batch.push_back({path, "demo-site/bulk/" + std::to_string(i), Target{"demo-site", "bulk", std::to_string(i)}, {}});
  }
  // The reply names no failed files, which counts as success, so the second chunk follows and
  // meets the status 500.
  service().control().add_rule({.method = "POST", .path = "/trash", .body = "{}", .times = 1});
  service().control().add_rule({.method = "POST", .path = "/trash", .status = 500, .times = 1});
  trash_deleted_batch(batch, layer_.get());
  const auto trashes = requests("POST", "/trash");
  ASSERT_EQ(trashes.size(), 2u);  // the third chunk is never sent
  EXPECT_EQ(json::parse(trashes[0].body)["urls"].size(), 500u);
  EXPECT_EQ(json::parse(trashes[1].body)["urls"].size(), 500u);
  // Chunks keep the order of the batch: the first takes 0 to 499, so the second begins with 500.
  EXPECT_EQ(json::parse(trashes[1].body)["urls"][0], service().cdn_base() + "/demo-site/bulk/500");
  ASSERT_EQ(log_texts("error").size(), 1u);
  EXPECT_TRUE(log_texts("error").front().starts_with("Не удалось удалить на CDN файлов: 1200: ")) << log_texts("error").front();
  // All 1200 entries are gone from the index, those of the unsent chunk included, so a full
  // listing can decide which files still exist.
  EXPECT_EQ(file_index_size(), 0u);
  // After a failure it is not known that the folder is empty, so no cleanup is asked for.
  EXPECT_TRUE(requests("DELETE", "/folders").empty());
}

// A removal marked as the program's own must not travel back to the service, and a file without an
// index entry has nothing there to delete. Neither leaves a line in the log.
TEST_F(DeleteGuard, OwnRemovalsAndFilesNeverUploadedQueueNothing) {
  known("demo-site/news/a.txt", "demo-site", "news", "a.txt");
  mark_self_change(at("demo-site/news/a.txt"));
  ASSERT_TRUE(layer_->delete_item(at("demo-site/news/a.txt"), platform::DeleteOrder::ChildrenFirst));
  placeholder(at("demo-site/news"), "local.txt", 1, "");
  ASSERT_TRUE(layer_->delete_item(at("demo-site/news/local.txt"), platform::DeleteOrder::ChildrenFirst));
  settle();
  EXPECT_TRUE(requests("POST", "/trash").empty());
  EXPECT_TRUE(live("demo-site", "news", "a.txt"));
  EXPECT_TRUE(core::log_entries().empty());
}

TEST_F(DeleteGuard, EmptyFolderCleanupKnowsWhatItMayRemove) {
  // Nothing known at all is "unknown": nothing is removed.
  spawn_empty_folder_cleanup("demo-site", "news");
  settle();
  EXPECT_TRUE(requests("DELETE", "/folders").empty());

  // The stored name is 2024/a.txt although the local path has no such subfolder. The cleanup goes
  // by the stored name, so this one entry protects both the folder and its subfolder 2024.
  known("demo-site/keep/a.txt", "demo-site", "keep", "2024/a.txt");
  put_file("demo-site", "empty", "x.txt", "x");
  // Trashing its only file leaves the folder empty on the service, ready to be removed.
  ASSERT_TRUE(service().files().trash("demo", live("demo-site", "empty", "x.txt")->id));
  spawn_empty_folder_cleanup("demo-site", "keep");         // a known file is there
  spawn_empty_subfolder_cleanup("2024", "demo-site", "keep");
  spawn_empty_folder_cleanup("demo-site", "Empty");        // not a name the service takes
  spawn_empty_folder_cleanup("demo-site", "img");          // reserved
  // No stored name begins with "2025/a b/", so this request is sent. The slash and the space in
  // the name check the encoding of the query.
  spawn_empty_subfolder_cleanup("2025/a b", "demo-site", "keep");
  spawn_empty_folder_cleanup("demo-site", "empty");
  settle();
  std::vector<std::string> sent;
  for (const auto& r : requests("DELETE", "/folders")) sent.push_back(r.path + (r.query.empty() ? "" : "?" + r.query));
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(sent, (std::vector<std::string>{"/folders/demo-site/empty", "/folders/demo-site/keep/subfolders?path=2025%2Fa%20b"}));
  // Two requests went out but only one line is logged, because the line is written only when the
  // service accepts the removal.
  EXPECT_EQ(log_texts("info"), std::vector<std::string>{"Пустая папка удалена на CDN: demo-site/empty"});

  // Asked under one account, never carried out under another.
  spawn_empty_folder_cleanup("demo-site", "other");
  // The session changes before the cleanup's delay is over, so the waiting cleanup finds another
  // session and gives up; the count stays at 2.
  set_session({api(), "another account's key"});
  settle();
  EXPECT_EQ(requests("DELETE", "/folders").size(), 2u);
}

TEST(QueryEncoding, KeepsUnreservedBytesAndEncodesTheRest) {
  EXPECT_EQ(percent_encode_query("aZ09-._~"), "aZ09-._~");
  EXPECT_EQ(percent_encode_query("2024/jan x"), "2024%2Fjan%20x");
  // The letter is two bytes in UTF-8, D1 and 84, and each is encoded by itself. The plus and the
  // percent sign are encoded too, or decoding could turn them into something else.
  EXPECT_EQ(percent_encode_query("ф+%"), "%D1%84%2B%25");
  EXPECT_EQ(percent_encode_query(""), "");
}

}  // namespace
}  // namespace vt::sync
