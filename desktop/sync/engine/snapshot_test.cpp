/*
 * Fills the process-wide lists and flags by hand, takes a snapshot and compares its JSON with the
 * exact expected text, so the names, order and null forms of the members are all pinned down. The
 * lists outlive a test, so the fixture empties them before and after each one and ends the
 * activities it began. Other tests cover text that is not valid UTF-8, a conflicts part that was
 * not supplied, and the null answer when no engine runs.
 */
#include "desktop/sync/engine/snapshot.h"

#include <gtest/gtest.h>

#include "base/fake_clock.h"
#include "desktop/sync/activities/activities.h"
#include "desktop/sync/engine_parts/engine_testing.h"
#include "desktop/sync/tables/engine_flags.h"
#include "desktop/sync/tables/local_helpers.h"
#include "desktop/sync/tables/quota_state.h"
#include "platform/credentials_fake.h"
#include "platform/known_folders_fake.h"

namespace vt::sync {
namespace {

// Keeps the process-wide state that a snapshot reads from leaking between tests. A leftover log of
// uploads, held deletion, quota reading or pause would show up in the next test's exact JSON text.
class Snapshot : public testing::EngineTest {
 protected:
  void SetUp() override {
    // The base class is set up first and torn down last, so this clearing runs while the base
    // fixture is in place.
    EngineTest::SetUp();
    clear_recent();
    (void)held_deletes_take();
    set_quota_state(std::nullopt);
    PAUSED.store(false);
    AUTO_PAUSE_REASON.reason.reset();
  }
  void TearDown() override {
    // Activities have no owner but this list, so one left open would appear in the next test's
    // activities and download count.
    for (auto id : begun_) activity_end(id);
    clear_recent();
    (void)held_deletes_take();
    set_quota_state(std::nullopt);
    PAUSED.store(false);
    AUTO_PAUSE_REASON.reason.reset();
    EngineTest::TearDown();
  }
  // Remembers the id so that TearDown can end the activity, and returns it because the expected
  // JSON has to contain the real number.
  std::uint64_t begin(const std::string& kind, const std::string& name, std::uint64_t total) {
    begun_.push_back(activity_begin(kind, name, total));
    return begun_.back();
  }
  std::vector<std::uint64_t> begun_;
};

TEST_F(Snapshot, AnEngineThatHasNotPolledYet) {
  // Supplies the conflict counter the snapshot calls. Without it the count falls back to zero and
  // an error is logged, which would break the empty "log" expected below.
  with_parts([](EngineParts& parts) { parts.prune_and_count_conflicts = [] { return std::uint64_t{0}; }; });
  EngineStatus status;
  // The folder is the one value set here. The rest of the expected text comes from the record's
  // defaults and the emptied lists: absent texts become null, while empty lists stay [].
  status.record.folder = "/home/u/Varnotek CDN";
  EXPECT_EQ(snapshot_json(sync_snapshot(status)).dump(),
            R"({"state":"starting","files":0,"folder":"/home/u/Varnotek CDN","error":null,"last_sync":null,)"
            R"("downloading":0,"uploading":null,"uploaded":0,"paused":false,"auto_pause":null,"problems":[],)"
            R"("activities":[],"log":[],"recent":[],"held":0,"held_sample":[],"conflicts":0,"quota":[]})");
}

TEST_F(Snapshot, EveryMemberInItsPlace) {
  with_parts([](EngineParts& parts) { parts.prune_and_count_conflicts = [] { return std::uint64_t{2}; }; });
  EngineStatus status;
  status.record.state = "idle";
  status.record.files = 12;
  status.record.folder = "/S";
  // The quotation mark inside the text checks escaping: it must come out as \" in the JSON.
  status.record.error = "x\"y";
  status.record.last_sync = "10:00:00";
  status.record.uploading = "site/a.png";
  status.record.uploaded = 3;
  status.record.problems = {"site/big.iso: больше 500 МБ"};
  status.record.downloading = 99;               // never read from the status record
  status.record.activities = {{9, "x", "y", 0, 0}};  // neither are the lists
  PAUSED.store(true);
  AUTO_PAUSE_REASON.reason = "работа от батареи";
  // The upload sits between the two downloads, so the result shows both that activities keep the
  // order they began in and that "downloading" counts just the two of kind "download".
  const auto d1 = begin("download", "a.png", 10);
  const auto up = begin("upload", "b.png", 20);
  const auto d2 = begin("download", "c.png", 30);
  set_activity_progress(d1, 5);
  FakeClock clock;
  push_recent("/S", "/S/site/r.png", {"site", "", "r.png"}, 7, true, clock);
  // The time is read back from the list instead of being written out, because its text is made by
  // the code that adds the entry. The test checks where it lands in the JSON, not how it is
  // formatted.
  const std::string recent_time = recent_uploads()[0].time;
  core::log_line(core::LogLevel::Warn, "осторожно", clock);
  const std::string log_time = core::log_entries()[0].time;
  std::vector<PendingDelete> held;
  for (int i = 0; i < 7; ++i) held.push_back(PendingDelete{"/S/f" + std::to_string(i), "f" + std::to_string(i), Target{"d", "", "f"}, std::nullopt});
  // A folder entry has a list of names in place of a target. Nine entries are held in the end,
  // seven files and two folders, yet "held" is 7. This folder stands third, and the sample of five
  // still reads f0 to f4, so folders are skipped there and take up no place.
  held.insert(held.begin() + 2, PendingDelete{"/S/dir", "dir", std::nullopt, std::vector<std::string>{"dir"}});
  held.push_back(PendingDelete{"/S/dir2", "dir2", std::nullopt, std::vector<std::string>{"dir2"}});
  held_deletes_append(std::move(held));
  set_quota_state(QuotaReading{1, 2, 3, 4, {{"bytes", 85, false}, {"month_files", 100, true}}});

  auto snapshot = sync_snapshot(status);
  // Two downloads are running, so the 99 placed in the status record above has been replaced.
  EXPECT_EQ(snapshot.downloading, 2u);
  EXPECT_EQ(snapshot.activities.size(), 3u);
  // Built with the program's own function, so the test checks that the address is placed in the
  // entry and leaves its form to other tests.
  const std::string url = cdn_url_of({"site", "", "r.png"});
  EXPECT_EQ(snapshot_json(snapshot).dump(),
            R"({"state":"idle","files":12,"folder":"/S","error":"x\"y","last_sync":"10:00:00","downloading":2,)"
            R"("uploading":"site/a.png","uploaded":3,"paused":true,"auto_pause":"работа от батареи",)"
            R"("problems":["site/big.iso: больше 500 МБ"],"activities":[)"
            R"({"id":)" + std::to_string(d1) + R"(,"kind":"download","name":"a.png","done":5,"total":10},)"
            R"({"id":)" + std::to_string(up) + R"(,"kind":"upload","name":"b.png","done":0,"total":20},)"
            R"({"id":)" + std::to_string(d2) + R"(,"kind":"download","name":"c.png","done":0,"total":30}],)"
            R"("log":[{"time":")" + log_time + R"(","level":"warn","text":"осторожно"}],)"
            R"("recent":[{"time":")" + recent_time + R"(","name":"site/r.png","url":")" + url +
            R"(","size":7,"updated":true}],"held":7,"held_sample":["f0","f1","f2","f3","f4"],"conflicts":2,)"
            R"("quota":[{"kind":"bytes","percent":85,"blocked":false},{"kind":"month_files","percent":100,"blocked":true}]})");
}

// By default nlohmann's dump() throws on a string that is not valid UTF-8, so a single odd file
// name could cost the whole status. Each broken byte here must become U+FFFD, the bytes EF BF BD:
// \xFF can never occur in UTF-8, and \xC3 starts a two-byte character that is cut off.
TEST_F(Snapshot, TextsThatAreNotUtf8AreRepairedNotFatal) {
  with_parts([](EngineParts& parts) { parts.prune_and_count_conflicts = [] { return std::uint64_t{0}; }; });
  EngineStatus status;
  status.record.folder = "/S/\xFF";
  status.record.problems = {"a\xC3"};
  const std::string dumped = snapshot_json(sync_snapshot(status)).dump();
  EXPECT_NE(dumped.find("\"folder\":\"/S/\xEF\xBF\xBD\""), std::string::npos);
  EXPECT_NE(dumped.find("[\"a\xEF\xBF\xBD\"]"), std::string::npos);
}

// No part is supplied here, so there is nothing to count with. Two snapshots are taken because
// pages ask for the status repeatedly, and the log must hold one error, not one per snapshot.
TEST_F(Snapshot, WithoutTheConflictsListTheCountIsZeroAndSaidOnce) {
  EngineStatus status;
  EXPECT_EQ(sync_snapshot(status).conflicts, 0u);
  EXPECT_EQ(sync_snapshot(status).conflicts, 0u);
  EXPECT_EQ(log_texts("error"), (std::vector<std::string>{"Не встроено: список конфликтов"}));
}

// Null lets the reader tell "no engine" from an engine that has just started, which answers with a
// full object in the state "starting".
TEST_F(Snapshot, TheStatusCommandAnswersNullWithoutAnEngine) {
  platform::FakeKnownFolders folders;
  platform::FakeCredentials credentials;
  FakeClock clock;
  core::KeyStore keys{credentials, clock};
  core::App app{folders, keys};
  EXPECT_TRUE(sync_status(app).is_null());
}

}  // namespace
}  // namespace vt::sync
