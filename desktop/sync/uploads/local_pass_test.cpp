/*
 * Drives run_local_pass over a test folder against a test service, then checks what was sent, what
 * the service now holds and what the log, status, notices and file index say. A test writes or
 * edits files, runs passes, and may script refusals or change a file while its upload is under
 * way. A changed file needs two passes: the first notes its size and time, and the next one that
 * finds both unchanged sends it. What one pass leaves for the next sits in memory_ and in
 * process-wide tables, so pass counts and clock steps are part of each expectation.
 */
#include "desktop/sync/uploads/local_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "base/fake_clock.h"
#include "desktop/core/log/log.h"
#include "desktop/service/api/api_client.h"
#include "desktop/service/api/api_test_service.h"
#include "desktop/sync/activities/activities.h"
#include "desktop/sync/engine_parts/relay_cloud_files_testing.h"
#include "platform/cloud_files/cf_errors.h"
#include "desktop/sync/tables/change_records.h"
#include "desktop/sync/tables/engine_flags.h"
#include "desktop/sync/tables/file_index.h"
#include "desktop/sync/tables/quota_state.h"
#include "desktop/sync/uploads/uploads_testing.h"
#include "desktop/upload/upload_single/upload_single.h"

namespace vt::sync {
namespace {

using devservice::LoggedRequest;
using devservice::Rule;
using testing::notices;

// GoogleTest builds a new fixture object for each test, so memory_, conflicts_, resumable_ and
// followed_ start empty by themselves. The index, identity cache, local edits, log, notices and
// flags belong to the process and have to be cleared by hand.
class LocalPassTest : public service::testing::ServiceTest {
 protected:
  static void SetUpTestSuite() { testing::record_notices(); }
  // The base fixture comes first. A table left uncleared here would carry one test's files, log
  // lines or quota into the next, and several tests compare whole lists of log lines.
  void SetUp() override {
    ServiceTest::SetUp();
    core::clear_log();
    testing::clear_notices();
    file_index_clear();
    identity_cache_clear();
    local_edits_clear();
    clear_recent();
    set_quota_state(std::nullopt);
    WAKE = false;
    CURSOR_RESET = false;
    key_ = issue_key();
    parts_.cloud_files = &folder_.layer();
    parts_.file_actions = &folder_.layer();
    // Stands in for the conflict step: it records the path and the service version it was given
    // and moves no file. Setting conflict_failure_ makes it fail with that text, which is how a
    // test reaches the pass's handling of a failed conflict copy.
    parts_.edit_conflict = [this](const std::filesystem::path&, const std::filesystem::path& path,
                                  const std::optional<Change>& change) -> Status {
      conflicts_.emplace_back(path, change);
      if (conflict_failure_) return fail(*conflict_failure_);
      return ok();
    };
    // This always fails, so no upload session is run. Tests see what the pass handed over, and the
    // file must then be logged as not uploaded and stay out of sync.
    parts_.upload_resumable = [this](EngineRun&, const ResumableUpload& upload) -> upload::UploadOutcome {
      resumable_.push_back(upload);
      return upload::Failed{"сессия не удалась"};
    };
    parts_.follow_rename_during_upload = [this](const std::filesystem::path&, const std::filesystem::path& path,
                                                const UploadedCopy& copy, const UploadFingerprint&) {
      followed_.emplace_back(path, copy);
    };
  }
  // The client is dropped before the base fixture tears down, so it does not outlive what the base
  // set up.
  void TearDown() override {
    file_index_clear();
    identity_cache_clear();
    local_edits_clear();
    set_quota_state(std::nullopt);
    client_.reset();
    ServiceTest::TearDown();
  }

  // Each call builds a new EngineRun but hands over the same memory_ and parts_. A settled file or
  // a waiting retry is therefore known to the next pass, and a test can swap a part between
  // passes.
  void pass() {
    EngineRun run{client_.get(), service().api_base(), key_, folder_.root(), &stop_, &status_, &clock_};
    run_local_pass(run, memory_, parts_);
  }
  // The first pass lets new files settle, the second uploads them.
  void two_passes() {
    pass();
    pass();
  }

  // Counts attempts, not successes: an upload answered with a scripted 412 or 500 is in the list
  // too. The result is a copy, so call it again after a pass to see newer requests.
  std::vector<LoggedRequest> uploads() {
    std::vector<LoggedRequest> found;
    for (auto& request : requests())
      if (request.path == "/upload") found.push_back(request);
    return found;
  }
  // The marker tells a field that was not sent from one sent empty. That matters for if_match,
  // whose absence means the file went up as a new one.
  static std::string part(const LoggedRequest& request, const std::string& name) {
    for (const auto& part : request.parts)
      if (part.name == name) return part.text;
    return "(absent)";
  }

  // Swaps the public CDN base for the one the test service really serves from, keeping the rest of
  // the URL. The URL must begin with service().cdn_base(), because its length alone decides where
  // to cut. A failed request or a status other than 200 gives a text that no test file contains.
  std::string stored(const std::string& url) {
    service::HttpRequest request;
    request.url = service().served_cdn_base() + url.substr(service().cdn_base().size());
    auto outcome = client_->send(request);
    const auto* reply = service::reply_of(outcome);
    return reply && reply->status == 200 ? reply->body : "(not served)";
  }

  // A state that cannot be read counts as not in sync, so a false result alone does not tell an
  // edited file from an unreadable one.
  bool in_sync(const std::filesystem::path& path) {
    auto state = read_placeholder_identity(folder_.layer(), path);
    return state && state->in_sync;
  }
  std::optional<Identity> identity_of(const std::filesystem::path& path) {
    auto state = read_placeholder_identity(folder_.layer(), path);
    if (!state) return std::nullopt;
    auto identity = parse_identity(state->identity);
    if (!identity) return std::nullopt;
    return *identity;
  }

  // Keeps the order of core::log_entries(), which the tests expect to be newest first: front() is
  // taken as the latest line, and the later failure of two is listed before the earlier one.
  std::vector<std::string> log_texts(const std::string& level) const {
    std::vector<std::string> texts;
    for (const auto& entry : core::log_entries())
      if (entry.level == level) texts.push_back(entry.text);
    return texts;
  }

  // Runs a pass while the service holds its reply to the upload back; `during` acts once the
  // upload's bytes have reached the service.
  void pass_with_upload_held(const std::function<void()>& during) {
    // The rule holds back one reply for 700 ms, and that is all the time `during` has to change
    // the file before the pass goes on. With times at 1, later uploads are not delayed.
    Rule rule;
    rule.method = "POST";
    rule.path = "/upload";
    rule.pass = true;
    rule.delay_ms = 700;
    rule.times = 1;
    script(rule);
    // Counted before the thread starts. Counted afterwards, the number could already include the
    // new upload, and the loop below would wait out its ten seconds. If no upload arrives,
    // `during` still runs once the deadline has passed.
    const std::size_t sent = uploads().size();
    std::thread passing([this] { pass(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (uploads().size() == sent && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    during();
    // Joining here lets the caller read status_, memory_ and the log without racing the pass. A
    // failed ASSERT inside `during` only leaves that lambda, so the join is still reached.
    passing.join();
  }

  testing::SyncFolder folder_;
  std::unique_ptr<service::HttpClient> client_ = service::api_client();
  std::string key_;
  EngineParts parts_;
  LocalPassMemory memory_;
  StopSignal stop_;
  EngineStatus status_;
  // The wait after a failed upload is measured on this clock, so tests step over the minute with
  // advance() instead of sleeping.
  FakeClock clock_;
  std::vector<std::pair<std::filesystem::path, std::optional<Change>>> conflicts_;
  std::optional<std::string> conflict_failure_;
  std::vector<ResumableUpload> resumable_;
  std::vector<std::pair<std::filesystem::path, UploadedCopy>> followed_;
};

// Follows one file through three states: new, edited, and rewritten with equal bytes. The index id
// must stay the same over the edit while the etag changes, which shows a replacement and not a
// second file.
TEST_F(LocalPassTest, NewAndEditedFilesReachTheServiceAndAreMarkedInSync) {
  const auto path = folder_.write("demo-site/img/new.txt", "hello");
  pass();
  EXPECT_TRUE(uploads().empty()) << "a file is sent only once it has settled";
  pass();
  ASSERT_EQ(uploads().size(), 1u);
  EXPECT_EQ(part(uploads()[0], "name_mode"), "original");
  EXPECT_EQ(part(uploads()[0], "if_match"), "(absent)");

  auto entry = file_index_find_by_path(path);
  ASSERT_TRUE(entry);
  const std::int64_t id = entry->first;
  const std::string first_etag = entry->second.etag.value_or("");
  EXPECT_FALSE(first_etag.empty());
  EXPECT_TRUE(in_sync(path));
  EXPECT_EQ(identity_of(path), (Identity{"demo-site", "img", "new.txt", id}));
  EXPECT_EQ(stored(cdn_url_of({"demo-site", "img", "new.txt"}, service().cdn_base())), "hello");
  EXPECT_EQ(log_texts("ok"), std::vector<std::string>{"Загружен на CDN: demo-site/img/new.txt (5 Б)"});
  EXPECT_EQ(status_.copy().uploaded, 1u);
  EXPECT_TRUE(status_.copy().problems.empty());
  ASSERT_EQ(recent_uploads().size(), 1u);
  EXPECT_FALSE(recent_uploads()[0].updated);
  EXPECT_TRUE(WAKE.load());

  // Edited: sent as a replacement of the version it was made from.
  folder_.edit(path, "hello again");
  EXPECT_FALSE(in_sync(path));
  two_passes();
  ASSERT_EQ(uploads().size(), 2u);
  EXPECT_EQ(part(uploads()[1], "if_match"), first_etag);
  EXPECT_EQ(part(uploads()[1], "custom_filename"), "new.txt");
  EXPECT_EQ(part(uploads()[1], "name_mode"), "custom");
  EXPECT_EQ(stored(cdn_url_of({"demo-site", "img", "new.txt"}, service().cdn_base())), "hello again");
  auto updated = file_index_find_by_path(path);
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->first, id);
  EXPECT_NE(updated->second.etag, first_etag);
  EXPECT_TRUE(in_sync(path));
  // The placeholder's base etag must move along with the index, since it names the version the
  // next edit is made from.
  EXPECT_EQ(folder_.layer().get_sync_state(path)->base_etag, updated->second.etag.value_or(""));
  EXPECT_EQ(log_texts("ok").front(), "Обновлён на сервере: demo-site/img/new.txt (11 Б)");

  // Rewritten with what the service already holds: marked in sync, nothing sent.
  folder_.edit(path, "hello again");
  // Writing equal bytes still clears the in-sync mark, so the file comes up for upload again. The
  // upload count staying at 2 shows that the pass found the content unchanged without sending it.
  EXPECT_FALSE(in_sync(path));
  two_passes();
  EXPECT_EQ(uploads().size(), 2u);
  EXPECT_TRUE(in_sync(path));
  EXPECT_EQ(log_texts("info").front(), "Без изменений, загрузка не нужна: demo-site/img/new.txt");
}

TEST_F(LocalPassTest, AnEditThatEqualsANewerServiceVersionTakesThatVersionAsItsBase) {
  const auto path = folder_.write("demo-site/img/same.txt", "base");
  two_passes();
  const auto base = folder_.layer().get_sync_state(path)->base_etag;
  ASSERT_FALSE(base.empty());
  // Another device writes the very bytes the user is about to write here, before any poll.
  const auto elsewhere = folder_.write("../same.txt", "written twice");
  auto replaced = upload::upload_single(*client_, service().api_base(), key_,
                                        {elsewhere, "demo-site", "img", "same.txt", "same.txt"});
  ASSERT_TRUE(std::holds_alternative<upload::Uploaded>(replaced));
  const auto newer = std::get<upload::Uploaded>(replaced).resp.etag;
  ASSERT_TRUE(newer);
  // If both versions had the same etag, the last check could not tell whether the base had moved.
  ASSERT_NE(*newer, base);

  folder_.edit(path, "written twice");
  const std::size_t sent = uploads().size();
  two_passes();
  EXPECT_EQ(uploads().size(), sent);
  EXPECT_TRUE(in_sync(path));
  // Left at the older tag, the next start would take the service's version for a newer one.
  EXPECT_EQ(folder_.layer().get_sync_state(path)->base_etag, *newer);
}

TEST_F(LocalPassTest, ARefusedOverwriteGoesToTheConflictStep) {
  const auto path = folder_.write("demo-site/img/both.txt", "base");
  two_passes();
  auto entry = file_index_find_by_path(path);
  ASSERT_TRUE(entry);
  // Another device replaces the service's copy.
  const auto elsewhere = folder_.write("../other.txt", "from another device");
  auto replaced = upload::upload_single(*client_, service().api_base(), key_,
                                        {elsewhere, "demo-site", "img", "other.txt", "both.txt"});
  ASSERT_TRUE(std::holds_alternative<upload::Uploaded>(replaced));

  folder_.edit(path, "mine");
  // Makes the conflict step fail, so the test can check that the error reaches both the log and
  // the status and that the file is not marked in sync.
  conflict_failure_ = "копия не сохранена";
  two_passes();
  const std::size_t sent = uploads().size();
  ASSERT_EQ(conflicts_.size(), 1u);
  EXPECT_EQ(conflicts_[0].first, path);
  ASSERT_TRUE(conflicts_[0].second);
  EXPECT_EQ(conflicts_[0].second->id, entry->first);
  // The conflict step must get the etag the other device's upload produced, not the one this edit
  // was based on.
  EXPECT_EQ(conflicts_[0].second->etag, std::get<upload::Uploaded>(replaced).resp.etag);
  const std::string message = "конфликт с версией на сервере, копия не сохранена";
  EXPECT_EQ(log_texts("error"), std::vector<std::string>{"Конфликт demo-site/img/both.txt: " + message});
  EXPECT_EQ(status_.copy().problems, std::vector<std::string>{"demo-site/img/both.txt: " + message});
  EXPECT_FALSE(in_sync(path));
  // Held until the file changes: the next pass reports it and sends nothing.
  pass();
  EXPECT_EQ(uploads().size(), sent);
  EXPECT_EQ(status_.copy().problems, std::vector<std::string>{"demo-site/img/both.txt: " + message});

  // A refusal that does not say what the service holds decides nothing: a full listing is asked for.
  folder_.edit(path, "mine, later");
  Rule refusal;
  refusal.method = "POST";
  refusal.path = "/upload";
  refusal.status = 412;
  refusal.body = "";
  refusal.times = 1;
  script(refusal);
  two_passes();
  EXPECT_EQ(conflicts_.size(), 1u);
  EXPECT_TRUE(CURSOR_RESET.load());
  EXPECT_FALSE(in_sync(path));
}

// The first pass only settles the edit, so both requests come from the second: one refused with
// 412, then one without if_match. The rule answers once, which lets the second request through to
// become a new file with a new id, and the old id must leave the index.
TEST_F(LocalPassTest, AnEditOfAFileGoneFromTheServiceGoesUpOnceAsANewFile) {
  const auto path = folder_.write("demo-site/img/gone.txt", "base");
  two_passes();
  auto entry = file_index_find_by_path(path);
  ASSERT_TRUE(entry);

  // Another device deleted the file, and the service says so: "current" is null.
  ASSERT_TRUE(service().files().trash(service().state().demo_account().id, entry->first));
  folder_.edit(path, "mine");
  Rule gone;
  gone.method = "POST";
  gone.path = "/upload";
  gone.status = 412;
  gone.body = R"({"detail": "The file is no longer on the service", "current": null})";
  gone.times = 1;
  script(gone);
  const std::size_t sent = uploads().size();
  two_passes();
  const auto sent_now = uploads();
  ASSERT_EQ(sent_now.size(), sent + 2);
  EXPECT_EQ(part(sent_now.back(), "if_match"), "(absent)");
  EXPECT_TRUE(conflicts_.empty());
  auto now = file_index_find_by_path(path);
  ASSERT_TRUE(now);
  EXPECT_NE(now->first, entry->first);
  EXPECT_FALSE(file_index_get(entry->first));
  EXPECT_TRUE(in_sync(path));
  EXPECT_EQ(log_texts("warn"),
            std::vector<std::string>{"Файл demo-site/img/gone.txt удалён на сервере, ваша правка загружается как новый файл"});
  pass();
  EXPECT_EQ(uploads().size(), sent + 2);
}

// The refusal has no limit on its uses, so every attempt meets it. The loop runs
// kUnknownConflictRetries + 1 times with one request each; with a limit of 3, that would be 4
// passes and 4 requests. The clock never moves, so these retries do not wait for the minute, and
// the single error line is written only when the pass gives up.
TEST_F(LocalPassTest, RefusalsThatNameNoVersionEndAfterAFewTries) {
  const auto path = folder_.write("demo-site/img/refused.txt", "base");
  two_passes();
  folder_.edit(path, "mine");
  Rule refusal;
  refusal.method = "POST";
  refusal.path = "/upload";
  refusal.status = 412;
  refusal.body = "";
  script(refusal);
  const std::size_t sent = uploads().size();
  pass();  // the edit settles
  for (int i = 0; i <= kUnknownConflictRetries; ++i) pass();
  EXPECT_EQ(uploads().size(), sent + kUnknownConflictRetries + 1);
  const std::string line = "Не загружен demo-site/img/refused.txt: сервер отклонил правку и не сообщил свою версию";
  EXPECT_EQ(log_texts("error"), std::vector<std::string>{line});
  pass();
  pass();
  EXPECT_EQ(uploads().size(), sent + kUnknownConflictRetries + 1);
  EXPECT_EQ(log_texts("error"), std::vector<std::string>{line});
  EXPECT_FALSE(in_sync(path));
}

TEST_F(LocalPassTest, AFileEditedDuringItsUploadIsNotMarkedInSyncAndGoesAgainAsAReplacement) {
  const auto path = folder_.write("demo-site/img/busy.txt", "first");
  pass();
  // The new text also has another size, so this is the plain case of a change during upload. The
  // tests below keep the size and put the time back.
  pass_with_upload_held([&] { folder_.write("demo-site/img/busy.txt", "second, longer"); });
  ASSERT_EQ(uploads().size(), 1u);
  EXPECT_FALSE(in_sync(path));
  EXPECT_EQ(log_texts("error"),
            std::vector<std::string>{"Не загружен demo-site/img/busy.txt: файл изменился во время загрузки, загружу ещё раз"});
  auto entry = file_index_find_by_path(path);
  ASSERT_TRUE(entry) << "the service's copy is remembered";

  // Like any failure it waits a minute, then goes as a replacement of what the service holds.
  pass();
  EXPECT_EQ(uploads().size(), 1u);
  clock_.advance(std::chrono::seconds(61));
  two_passes();  // changed since the scan before its upload: it settles first
  ASSERT_EQ(uploads().size(), 2u);
  EXPECT_EQ(part(uploads()[1], "if_match"), entry->second.etag.value_or(""));
  EXPECT_EQ(stored(cdn_url_of({"demo-site", "img", "busy.txt"}, service().cdn_base())), "second, longer");
  // The first upload was stored although the local file had moved on. Remembering its id and etag
  // is what turns the second one into a replacement.
  EXPECT_EQ(file_index_find_by_path(path)->first, entry->first) << "no second file on the service";
  EXPECT_TRUE(in_sync(path));
}

// An edit that keeps the size and puts the last-write time back looks like nothing happened;
// the file must still not be marked in sync at content that was never sent.
TEST_F(LocalPassTest, ASameSizeEditDuringTheUploadIsNotMarkedInSync) {
  const auto edited = folder_.write("demo-site/img/edited.txt", "aaaa");
  two_passes();
  ASSERT_TRUE(in_sync(edited));
  folder_.edit(edited, "bbbb");
  pass();  // settles the edit of a placeholder
  // Opening with both in and out keeps the file from being cut to nothing, so four bytes are
  // overwritten in place and the size stays 4. The temporary stream closes at the end of its
  // statement, before the time is put back; a write flushed later would change the time again.
  auto sneak_in = [](const std::filesystem::path& path) {
    const auto when = std::filesystem::last_write_time(path);
    std::ofstream(path, std::ios::binary | std::ios::in | std::ios::out) << "zzzz";
    std::filesystem::last_write_time(path, when);
  };
  pass_with_upload_held([&] { sneak_in(edited); });
  EXPECT_EQ(uploads().size(), 2u);
  EXPECT_FALSE(in_sync(edited));

  const auto fresh = folder_.write("demo-site/img/fresh.txt", "cccc");
  pass();  // settles a new, ordinary file
  pass_with_upload_held([&] { sneak_in(fresh); });
  EXPECT_EQ(uploads().size(), 3u);
  EXPECT_FALSE(in_sync(fresh));

  const std::string changed = ": файл изменился во время загрузки, загружу ещё раз";
  EXPECT_EQ(log_texts("error"), (std::vector<std::string>{"Не загружен demo-site/img/fresh.txt" + changed,
                                                          "Не загружен demo-site/img/edited.txt" + changed}));
}

// Where change times are coarse, a same-size write with its last-write time put back during
// the upload leaves the file looking as it did; only the content version read before the bytes
// were read keeps it from being marked in sync at content that was never sent.
TEST_F(LocalPassTest, TheContentVersionReadBeforeTheUploadGuardsTheMark) {
  const auto edited = folder_.write("demo-site/img/edited.txt", "aaaa");
  two_passes();
  ASSERT_TRUE(in_sync(edited));
  folder_.edit(edited, "bbbb");
  pass();  // settles the edit
  testing_relay::RelayCloudFiles relay(folder_.layer());
  std::mutex mutex;
  std::optional<platform::FindData> frozen;
  // From the moment `frozen` is set, the pass is shown the attributes taken before the write, as
  // if no time had changed. The hook can run on the pass's thread while the test's thread sets
  // `frozen`, hence the mutex.
  relay.on_attributes = [&](const std::filesystem::path& path, platform::FindData& data) {
    std::lock_guard lock(mutex);
    if (frozen && path == edited) data = *frozen;
  };
  parts_.cloud_files = &relay;
  pass_with_upload_held([&] {
    auto look = folder_.layer().get_file_attributes(edited);
    ASSERT_TRUE(look);
    {
      std::lock_guard lock(mutex);
      frozen = *look;
    }
    const auto when = std::filesystem::last_write_time(edited);
    std::ofstream(edited, std::ios::binary | std::ios::in | std::ios::out) << "zzzz";
    std::filesystem::last_write_time(edited, when);
  });
  // The relay is local to this test body while parts_ belongs to the fixture, so the pointer is
  // put back to the folder's own layer.
  parts_.cloud_files = &folder_.layer();
  EXPECT_EQ(uploads().size(), 2u);
  EXPECT_FALSE(in_sync(edited));
  EXPECT_EQ(log_texts("error"),
            std::vector<std::string>{"Не загружен demo-site/img/edited.txt: файл изменился во время загрузки, загружу ещё раз"});
}

// A picture sent as a cleaned copy is recorded as differing from the service's copy, so that
// freeing space never swaps the user's original for it; once the file holds what the service
// holds, the record goes.
TEST_F(LocalPassTest, ACleanedUploadIsRecordedAsDifferingFromTheServiceCopy) {
  // The lengths are given because the literals contain zero bytes, at which a plain string
  // constructor would stop. The first literal has 11 characters and the count of 10 leaves out its
  // last letter, making 24 bytes in all. `without` keeps the first 2 bytes and drops the next 8,
  // which leaves 16.
  const std::string with_comment = std::string("\xFF\xD8\xFF\xFE\x00\x06where", 10) +
                                   std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00\x12\x34\xFF\xD9", 14);
  const std::string without = std::string("\xFF\xD8", 2) + with_comment.substr(10);
  const auto photo = folder_.write("demo-site/img/photo.jpg", with_comment);
  two_passes();
  ASSERT_TRUE(in_sync(photo));
  EXPECT_EQ(stored(cdn_url_of({"demo-site", "img", "photo.jpg"}, service().cdn_base())), without);
  auto state = folder_.layer().get_sync_state(photo);
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->service_copy_differs);

  folder_.edit(photo, without);
  two_passes();
  ASSERT_TRUE(in_sync(photo));
  state = folder_.layer().get_sync_state(photo);
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->service_copy_differs);
}

// A placeholder whose state cannot be read could never be marked in sync: nothing is sent, and
// the log says so rather than blaming an edit.
TEST_F(LocalPassTest, AnUnreadableStateSendsNothingAndSaysSo) {
  const auto edited = folder_.write("demo-site/img/state.txt", "aaaa");
  two_passes();
  ASSERT_TRUE(in_sync(edited));
  folder_.edit(edited, "bbbb");
  pass();  // settles the edit
  core::clear_log();
  // Injected only after the edit has settled, so the failure meets the pass that would send the
  // file. The upload count of 1 is the first version alone.
  folder_.layer().inject_failure(platform::CloudOp::SyncState, platform::hresult_from_win32(platform::ERROR_ACCESS_DENIED));
  pass();
  folder_.layer().clear_failure(platform::CloudOp::SyncState);
  EXPECT_EQ(uploads().size(), 1u);
  const auto errors = log_texts("error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("Не загружен demo-site/img/state.txt: не удалось прочитать состояние файла, ничего не отправлено: "))
      << errors[0];
}

// The service has stored the bytes by the time the local file is gone. This is not an error: the
// pass hands over the path with the copy's target and id, so that the copy can be dealt with, and
// sets WAKE.
TEST_F(LocalPassTest, AFileDeletedDuringItsUploadIsHandedOn) {
  const auto path = folder_.write("demo-site/img/gone.txt", "bytes");
  pass();
  pass_with_upload_held([&] { std::filesystem::remove(path); });
  ASSERT_EQ(followed_.size(), 1u);
  EXPECT_EQ(followed_[0].first, path);
  EXPECT_EQ(followed_[0].second.place, (Target{"demo-site", "img", "gone.txt"}));
  EXPECT_GE(followed_[0].second.id, 1);
  EXPECT_TRUE(WAKE.load());
  EXPECT_TRUE(log_texts("error").empty());
}

TEST_F(LocalPassTest, OnlyFilesAboveSixteenMebibytesGoAsSessions) {
  // Tests both sides of the boundary: exactly kSingleUploadLimit bytes still go in one request,
  // and one byte more goes to upload_resumable.
  folder_.write("demo-site/img/edge.bin", std::string(kSingleUploadLimit, 'a'));
  const auto big = folder_.write("demo-site/img/big.bin", std::string(kSingleUploadLimit + 1, 'b'));
  two_passes();
  ASSERT_EQ(uploads().size(), 1u);
  EXPECT_EQ(uploads()[0].parts.back().filename, "edge.bin");
  ASSERT_EQ(resumable_.size(), 1u);
  EXPECT_EQ(resumable_[0].domain, "demo-site");
  EXPECT_EQ(resumable_[0].folder, "img");
  EXPECT_EQ(resumable_[0].file_name, "big.bin");
  EXPECT_FALSE(resumable_[0].overwrite);
  EXPECT_NE(resumable_[0].activity, 0u);
  EXPECT_EQ(log_texts("error"), std::vector<std::string>{"Не загружен demo-site/img/big.bin: сессия не удалась"});
  EXPECT_FALSE(in_sync(big));
}

TEST_F(LocalPassTest, QuotaHoldsAndScanProblemsAreReportedAsTheyShouldBe) {
  QuotaReading reading;
  reading.remaining_files = 0;
  set_quota_state(reading);
  folder_.write("demo-site/img/held.txt", "x");
  const auto loose = folder_.write("loose.txt", "x");
  // The first pass settles the files, the second finds the problems and the third repeats them.
  // The status lists both files each time, but the misplaced file is logged and notified once, and
  // the quota hold is not logged as a warning at all.
  for (int i = 0; i < 3; ++i) pass();
  EXPECT_TRUE(uploads().empty());
  const std::string root_line =
      "loose.txt: Файл лежит в корне. Положите его в папку внутри домена, например «example.com\\img»";
  auto problems = status_.copy().problems;
  std::sort(problems.begin(), problems.end());
  EXPECT_EQ(problems, (std::vector<std::string>{"demo-site/img/held.txt: достигнут лимит числа файлов на CDN", root_line}));
  EXPECT_EQ(log_texts("warn"), std::vector<std::string>{"Не загружен " + root_line});
  ASSERT_EQ(notices().size(), 1u);
  EXPECT_EQ(notices()[0],
            "Файл не будет загружен на CDN | loose.txt: Файл лежит в корне. Положите его в папку внутри домена, "
            "например «example.com\\img»");

  // A problem that went away and came back is written again.
  std::filesystem::remove(loose);
  // This pass no longer sees the file, so its remembered problem is dropped. Without it, the same
  // problem could pass for one already reported.
  pass();
  folder_.write("loose.txt", "x");
  pass();
  pass();
  EXPECT_EQ(log_texts("warn").size(), 2u);

  set_quota_state(std::nullopt);
  // One pass is enough: the held file settled long ago, and a quota hold does not start the
  // minute's wait that a failure does.
  pass();
  EXPECT_EQ(uploads().size(), 1u);
}

TEST_F(LocalPassTest, AFailedUploadIsTriedAgainAfterAMinuteOrWhenTheFileChanges) {
  Rule refusal;
  refusal.method = "POST";
  refusal.path = "/upload";
  refusal.status = 500;
  refusal.body = R"({"detail":"boom"})";
  script(refusal);
  const auto path = folder_.write("demo-site/img/f.txt", "x");
  two_passes();
  ASSERT_EQ(uploads().size(), 1u);
  const std::string message = "Сервер ответил кодом 500 boom";
  EXPECT_EQ(log_texts("error"), std::vector<std::string>{"Не загружен demo-site/img/f.txt: " + message});
  EXPECT_EQ(notices(), std::vector<std::string>{"Файл не загружен на CDN | f.txt: " + message});
  EXPECT_TRUE(QUOTA_REFRESH.load());

  // With the clock unmoved the file is not sent again, yet its problem must stay in the status for
  // as long as it waits.
  pass();
  EXPECT_EQ(uploads().size(), 1u);
  EXPECT_EQ(status_.copy().problems, std::vector<std::string>{"demo-site/img/f.txt: " + message});

  clock_.advance(std::chrono::seconds(61));
  pass();
  EXPECT_EQ(uploads().size(), 2u);

  // A lost connection is written but not notified.
  service().control().clear_rules();
  clock_.advance(std::chrono::seconds(61));
  testing::clear_notices();
  auto gone = service::api_client();
  // Built by hand to point this pass at a local port where no service is expected to answer. It
  // shares memory_ with the earlier passes, so the clock had to be advanced again to get past the
  // second failure's wait.
  EngineRun run{client_.get(), "http://127.0.0.1:1", key_, folder_.root(), &stop_, &status_, &clock_};
  run_local_pass(run, memory_, parts_);
  EXPECT_TRUE(notices().empty());
  // Searching from position 0 makes this a prefix test, since the end of the line depends on the
  // connection error.
  EXPECT_EQ(log_texts("error").front().rfind("Не загружен demo-site/img/f.txt: Нет связи с сервером: ", 0), 0u)
      << log_texts("error").front();
  (void)path;
}

// Files whose own content was copied aside in a conflict wait in LOCAL_EDITS: never uploaded,
// retried every pass until the service's version is back, dropped when the file is gone.
TEST_F(LocalPassTest, AWaitingRestoreIsRetriedEachPassAndNeverUploaded) {
  const auto waiting = folder_.write("demo-site/img/waiting.txt", "my version");
  const auto gone = folder_.root() / "demo-site/img/gone.txt";
  const Change service_version{"e9", 5, "demo-site", "img", "waiting.txt", "waiting.txt", 3, {}, false};
  local_edits_set_aside(waiting, service_version, 1);
  // This path was never written to disk, so its entry must be dropped without a restore attempt.
  local_edits_set_aside(gone, service_version, 1);
  std::vector<std::pair<std::filesystem::path, LocalEdit>> tried;
  bool file_still_open = true;
  parts_.restore_server_version = [&](const std::filesystem::path&, const std::filesystem::path& path,
                                      const LocalEdit& edit) -> Status {
    tried.emplace_back(path, edit);
    // A failed restore keeps the entry, so the next pass tries again without any clock step. Once
    // ok() is returned the entry goes and the success is logged.
    if (file_still_open) return fail("открыт в другой программе");
    return ok();
  };

  two_passes();
  EXPECT_TRUE(uploads().empty()) << "the user's content waits for its restore, it is not sent";
  ASSERT_EQ(tried.size(), 2u) << "one try a pass, and none for the file that is gone";
  EXPECT_EQ(tried[0], std::make_pair(waiting, LocalEdit{service_version, 1}));
  EXPECT_FALSE(local_edits_find(gone));
  EXPECT_TRUE(local_edits_find(waiting));
  EXPECT_TRUE(log_texts("ok").empty());

  file_still_open = false;
  pass();
  EXPECT_FALSE(local_edits_find(waiting));
  const auto ok_lines = log_texts("ok");
  EXPECT_NE(std::ranges::find(ok_lines, "Версия с сервера возвращена: demo-site/img/waiting.txt"), ok_lines.end());
}

}  // namespace
}  // namespace vt::sync
