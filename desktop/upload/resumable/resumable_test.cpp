#include "desktop/upload/resumable/resumable.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <regex>

#include "base/fake_clock.h"
#include "base/testing/temp_folder.h"
#include "desktop/sync/activities/activities.h"
#include "desktop/sync/tables/engine_flags.h"
#include "desktop/upload/resumable/resumable_requests.h"
#include "desktop/upload/resumable/upload_sessions.h"
#include "desktop/upload/upload_single/upload_service_testing.h"

namespace vt::upload {
namespace {

using namespace std::chrono_literals;
using devservice::Rule;
using Lines = std::vector<std::string>;

constexpr std::uint64_t kPart = kSessionPartBytes;

// Eight bytes a step: tens of megabytes a byte at a time cost a minute under the sanitizers on a
// loaded machine.
std::string content_of(std::uint64_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  std::uint64_t state = seed;
  for (std::uint64_t at = 0; at < size; at += sizeof state) {
    state = state * 6'364'136'223'846'793'005u + 1'442'695'040'888'963'407u;
    std::memcpy(bytes.data() + at, &state, std::min<std::uint64_t>(sizeof state, size - at));
  }
  return bytes;
}

// Large contents are compared without printing them: the sizes and the first difference.
::testing::AssertionResult same_bytes(const std::string& seen, const std::string& expected) {
  if (seen == expected) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < seen.size() && at < expected.size() && seen[at] == expected[at]) ++at;
  return ::testing::AssertionFailure() << "sizes " << seen.size() << " and " << expected.size()
                                       << ", first difference at " << at;
}

class ResumableTest : public testing::UploadServiceTest {
 protected:
  std::filesystem::path write(const std::string& name, const std::string& content) {
    auto path = files_.path() / name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    return path;
  }

  sync::ResumableUpload job(const std::filesystem::path& path, std::uint64_t activity = 0) {
    sync::ResumableUpload upload;
    upload.path = path;
    upload.domain = "demo-site";
    upload.folder = "video";
    upload.file_name = path.filename().string();
    upload.activity = activity;
    return upload;
  }

  UploadOutcome run(const sync::ResumableUpload& upload, const StopSignal* stop = nullptr) {
    // A client per call, as each engine run has its own.
    auto client = service::api_client();
    return upload_resumable(*client, service().api_base(), key, upload, ResumableContext{routing.get(), &sleeper, stop, &clock});
  }

  // The session requests since the last call, with the session's id written as {id}.
  Lines session_requests() {
    static const std::regex id(R"(^(/upload/session/)([^/]+)(/|$))");
    Lines lines;
    for (const auto& request : requests()) {
      if (!request.path.starts_with("/upload/session/")) continue;
      std::string path = request.path == "/upload/session/start" ? request.path : std::regex_replace(request.path, id, "$1{id}$3");
      lines.push_back(request.listener + " " + request.method + " " + path);
    }
    service().control().clear_requests();
    return lines;
  }

  static std::string message_of(const UploadOutcome& outcome) {
    if (const auto* failed = std::get_if<Failed>(&outcome)) return failed->message;
    return "<not failed>";
  }

  std::uint64_t progress_of(std::uint64_t activity) {
    for (const auto& entry : sync::activities())
      if (entry.id == activity) return entry.done;
    return 0;
  }

  FakeSleeper sleeper{clock};
  vt::testing::TempFolder files_{"vt-resumable"};
};

const Lines kWholeUpload = {
    "upload POST /upload/session/start", "upload PUT /upload/session/{id}/part/1",
    "upload PUT /upload/session/{id}/part/2", "upload PUT /upload/session/{id}/part/3",
    "upload POST /upload/session/{id}/complete",
};

TEST_F(ResumableTest, ALargeFileArrivesWholeInEightMiBParts) {
  const std::string content = content_of(20 * 1024 * 1024, 1);
  const auto path = write("big video.MP4", content);
  sync::ActivityScope activity("upload", "big video.MP4", content.size());

  UploadOutcome outcome = run(job(path, activity.id()));
  ASSERT_TRUE(std::holds_alternative<Uploaded>(outcome)) << message_of(outcome);
  const UploadResp& resp = std::get<Uploaded>(outcome).resp;
  EXPECT_TRUE(resp.url.ends_with("/demo-site/video/big%20video.MP4")) << resp.url;
  EXPECT_TRUE(resp.id && resp.etag);
  EXPECT_TRUE(same_bytes(stored("demo-site", "video", "big%20video.MP4"), content));

  auto log = requests();
  ASSERT_EQ(log.size(), 6u);  // the read-back last
  EXPECT_EQ(log[0].body, R"({"domain":"demo-site","ext":"MP4","filename":"big video.MP4","folder":"video",)"
                         R"("name_mode":"original"})");
  const long long sizes[] = {8388608, 8388608, 4194304};
  for (int n = 1; n <= 3; ++n) {
    ASSERT_EQ(log[n].parts.size(), 1u) << n;
    EXPECT_EQ(log[n].parts[0].name, "file");
    EXPECT_EQ(log[n].parts[0].filename, "part_" + std::to_string(n));
    EXPECT_EQ(log[n].parts[0].content_type, "");
    EXPECT_EQ(log[n].parts[0].size, sizes[n - 1]);
    EXPECT_EQ(log[n].headers.at("x-api-key"), key);
  }
  EXPECT_EQ(session_requests(), kWholeUpload);
  EXPECT_EQ(progress_of(activity.id()), content.size());
  EXPECT_FALSE(session_lookup(path));
  EXPECT_TRUE(sleeper.sleeps().empty());
}

// Parts 3 to 5 of a 40 MiB file get no reply for all five attempts: the upload fails after
// the pauses and keeps its session, and the next call sends only those parts.
TEST_F(ResumableTest, AnUploadThatBrokeOffContinuesWithTheMissingParts) {
  const std::string content = content_of(40 * 1024 * 1024, 2);
  const auto path = write("forty.bin", content);
  for (int n = 3; n <= 5; ++n)
    script(Rule{.method = "PUT", .path = "/upload/session/*/part/" + std::to_string(n), .drop = true});
  sync::ActivityScope activity("upload", "forty.bin", content.size());

  UploadOutcome failed = run(job(path, activity.id()));
  const std::string message = message_of(failed);
  EXPECT_TRUE(message.starts_with("Нет связи с сервером: ")) << message;
  EXPECT_TRUE(message.ends_with(". Загрузка продолжится с места остановки")) << message;
  EXPECT_EQ(sleeper.sleeps(), (std::vector<std::chrono::milliseconds>{2s, 4s, 8s, 16s}));
  Lines first = session_requests();
  EXPECT_EQ(std::count(first.begin(), first.end(), "upload PUT /upload/session/{id}/part/3"), 5);
  EXPECT_EQ(first.back(), "upload PUT /upload/session/{id}/part/3");
  EXPECT_EQ(progress_of(activity.id()), 2 * kPart);
  const auto kept = session_lookup(path);
  ASSERT_TRUE(kept);

  service().control().clear_rules();
  core::clear_log();
  UploadOutcome resumed = run(job(path, activity.id()));
  ASSERT_TRUE(std::holds_alternative<Uploaded>(resumed)) << message_of(resumed);
  EXPECT_EQ(session_requests(), (Lines{"upload GET /upload/session/{id}", "upload PUT /upload/session/{id}/part/3",
                                       "upload PUT /upload/session/{id}/part/4", "upload PUT /upload/session/{id}/part/5",
                                       "upload POST /upload/session/{id}/complete"}));
  EXPECT_TRUE(same_bytes(stored("demo-site", "video", "forty.bin"), content));
  auto log = core::log_entries();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0].text, "Продолжаю загрузку с места остановки: forty.bin");
  EXPECT_FALSE(session_lookup(path));
}

TEST_F(ResumableTest, RetriedPartsAndRefusedPartsEndAsTheyShould) {
  const std::string content = content_of(kPart + 10, 3);
  const auto path = write("two.bin", content);

  // Busy twice, then taken.
  script(Rule{.method = "PUT", .path = "/upload/session/*/part/1", .status = 503, .times = 2});
  ASSERT_TRUE(std::holds_alternative<Uploaded>(run(job(path))));
  EXPECT_EQ(sleeper.sleeps(), (std::vector<std::chrono::milliseconds>{2s, 4s}));
  EXPECT_TRUE(same_bytes(stored("demo-site", "video", "two.bin"), content));
  session_requests();

  // Too large: the session is aborted and the text says why.
  script(Rule{.method = "PUT", .path = "/upload/session/*/part/2", .status = 413, .body = R"({"detail":"big"})"});
  EXPECT_EQ(message_of(run(job(path))), "Файл слишком большой");
  EXPECT_EQ(session_requests(), (Lines{"upload POST /upload/session/start", "upload PUT /upload/session/{id}/part/1",
                                       "upload PUT /upload/session/{id}/part/2", "upload POST /upload/session/{id}/abort"}));
  EXPECT_FALSE(session_lookup(path));
  service().control().clear_rules();

  // The service lost the session: forgotten without an abort, and the next call starts anew.
  script(Rule{.method = "PUT", .path = "/upload/session/*/part/2", .status = 404, .times = 1});
  EXPECT_EQ(message_of(run(job(path))), "сервер потерял незаконченную загрузку, начну заново");
  EXPECT_FALSE(session_lookup(path));
  session_requests();
  // two.bin is on the service since the first call: this one replaces it.
  auto again = job(path);
  again.overwrite = sync::ResumableUpload::Overwrite{service().cdn_base() + "/demo-site/video/two.bin", std::nullopt};
  ASSERT_TRUE(std::holds_alternative<Uploaded>(run(again)));
  EXPECT_EQ(session_requests().front(), "upload POST /upload/session/start");
}

TEST_F(ResumableTest, ACompletionIsSentOnceAndItsRefusalsEndTheSession) {
  const std::string content = content_of(kPart + 1, 4);
  const auto path = write("done.bin", content);

  // No reply: the session stays, and the next call goes straight to the completion.
  script(Rule{.method = "POST", .path = "/upload/session/*/complete", .drop = true, .times = 1});
  EXPECT_TRUE(message_of(run(job(path))).ends_with(". Загрузка продолжится с места остановки"));
  EXPECT_TRUE(session_lookup(path));
  session_requests();
  ASSERT_TRUE(std::holds_alternative<Uploaded>(run(job(path))));
  EXPECT_EQ(session_requests(), (Lines{"upload GET /upload/session/{id}", "upload POST /upload/session/{id}/complete"}));

  // Any other refusal aborts with the refusal's text.
  script(Rule{.method = "POST", .path = "/upload/session/*/complete", .status = 507, .body = R"({"detail":"full"})",
              .times = 1});
  EXPECT_EQ(message_of(run(job(path))), "Сервер ответил кодом 507 full");
  EXPECT_EQ(session_requests().back(), "upload POST /upload/session/{id}/abort");
  EXPECT_FALSE(session_lookup(path));
}

// An overwrite names the stored file and its version: a stale version is refused at the start
// (no session) or at the completion (session aborted), both as a conflict with the current record.
TEST_F(ResumableTest, AnOverwriteWithAStaleVersionIsAConflict) {
  auto existing = put_file("video", "clip.bin", "old");
  const std::string content = content_of(kPart + 5, 5);
  const auto path = write("clip.bin", content);
  sync::ResumableUpload upload = job(path);
  upload.overwrite = sync::ResumableUpload::Overwrite{existing.at("url"), std::string("stale")};

  UploadOutcome refused = run(upload);
  ASSERT_TRUE(std::holds_alternative<Conflict>(refused)) << message_of(refused);
  ASSERT_TRUE(std::get<Conflict>(refused).current);
  EXPECT_EQ(std::get<Conflict>(refused).current->at("etag"), existing.at("etag"));
  EXPECT_EQ(session_requests(), Lines{"upload POST /upload/session/start"});
  EXPECT_FALSE(session_lookup(path));

  // The right version at the start, but the file changes on the service before the completion.
  upload.overwrite->if_match = existing.at("etag").get<std::string>();
  script(Rule{.method = "PUT", .path = "/upload/session/*/part/2", .status = 503, .times = 1});
  sleeper.on_sleep = [&](std::chrono::milliseconds) { put_file("video", "clip.bin", "changed elsewhere"); };
  UploadOutcome late = run(upload);
  ASSERT_TRUE(std::holds_alternative<Conflict>(late)) << message_of(late);
  EXPECT_EQ(session_requests().back(), "upload POST /upload/session/{id}/abort");
  EXPECT_FALSE(session_lookup(path));

  // With the current version the file is replaced in place.
  sleeper.on_sleep = nullptr;
  auto current = put_file("video", "clip.bin", "current");
  upload.overwrite->if_match = current.at("etag").get<std::string>();
  ASSERT_TRUE(std::holds_alternative<Uploaded>(run(upload)));
  EXPECT_TRUE(same_bytes(stored("demo-site", "video", "clip.bin"), content));
}

// A file changed while its parts travel is never completed as a mix of old and new bytes.
TEST_F(ResumableTest, AFileChangedDuringTheUploadAbortsItsSession) {
  const std::string content = content_of(2 * kPart + 3, 6);
  const auto path = write("moving.bin", content);

  // Rewritten with the same size between two parts: caught before the completion.
  script(Rule{.method = "PUT", .path = "/upload/session/*/part/3", .status = 503, .times = 1});
  sleeper.on_sleep = [&](std::chrono::milliseconds) {
    std::string edited = content;
    edited[5] ^= 1;
    write("moving.bin", edited);
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + 1s);
  };
  EXPECT_EQ(message_of(run(job(path))), "файл изменился во время загрузки, начну заново");
  EXPECT_EQ(session_requests().back(), "upload POST /upload/session/{id}/abort");
  EXPECT_FALSE(session_lookup(path));

  // Shrunk between two parts: the short part is never sent.
  sleeper.on_sleep = nullptr;
  script(Rule{.method = "PUT", .path = "/upload/session/*/part/2", .status = 503, .times = 1});
  sleeper.on_sleep = [&](std::chrono::milliseconds) { write("moving.bin", content.substr(0, kPart + 7)); };
  EXPECT_EQ(message_of(run(job(path))), "файл изменился во время загрузки, начну заново");
  Lines lines = session_requests();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "upload PUT /upload/session/{id}/part/3"), 0);
  EXPECT_EQ(lines.back(), "upload POST /upload/session/{id}/abort");
  EXPECT_TRUE(stored("demo-site", "video", "moving.bin") == "<not stored>");  // no mix of old and new bytes
}

TEST_F(ResumableTest, AChangedFingerprintOrAnUnusableStatusStartsANewSession) {
  const std::string content = content_of(kPart + 2, 7);
  const auto path = write("again.bin", content);
  script(Rule{.method = "POST", .path = "/upload/session/*/complete", .drop = true});
  (void)run(job(path));
  const std::string first_id = session_lookup(path)->upload_id;
  session_requests();

  // Another folder: the old session is aborted and a new one started.
  sync::ResumableUpload moved = job(path);
  moved.folder = "docs";
  (void)run(moved);
  EXPECT_EQ(session_requests(), (Lines{"upload POST /upload/session/{id}/abort", "upload POST /upload/session/start",
                                       "upload PUT /upload/session/{id}/part/1", "upload PUT /upload/session/{id}/part/2",
                                       "upload POST /upload/session/{id}/complete"}));
  const std::string second_id = session_lookup(path)->upload_id;
  EXPECT_NE(second_id, first_id);

  // A status reply that cannot be read: dropped without an abort, started again from part 1.
  script(Rule{.method = "GET", .path = "/upload/session/*", .body = R"({"parts":[{"part_no":"1","bytes":8388608}]})",
              .times = 1});
  (void)run(moved);
  Lines lines = session_requests();
  EXPECT_EQ(lines, (Lines{"upload GET /upload/session/{id}", "upload POST /upload/session/start",
                          "upload PUT /upload/session/{id}/part/1", "upload PUT /upload/session/{id}/part/2",
                          "upload POST /upload/session/{id}/complete"}));
  EXPECT_NE(session_lookup(path)->upload_id, second_id);
}

// A file replaced between two calls by other bytes of the same size, its last-write time put
// back, must not continue the old session: the service would join parts of both contents.
TEST_F(ResumableTest, AFileReplacedWithItsTimeKeptStartsANewSession) {
  struct Case {
    const char* name;
    bool in_place;  // `cp -p` writes over the file; `rsync -t` and `tar` put a new file in its place
  };
  const Case cases[] = {{"cp-p.bin", true}, {"rsync-t.bin", false}};
  for (const auto& c : cases) {
    const std::string first = content_of(2 * kPart + 5, 11);
    const std::string second = content_of(2 * kPart + 5, 12);
    const auto path = write(c.name, first);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    script(Rule{.method = "PUT", .path = "/upload/session/*/part/3", .drop = true});
    (void)run(job(path));
    ASSERT_TRUE(session_lookup(path)) << c.name;
    service().control().clear_rules();

    if (c.in_place) {
      write(c.name, second);
    } else {
      const auto temporary = write(std::string(c.name) + ".tmp", second);
      std::filesystem::rename(temporary, path);
    }
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    session_requests();
    UploadOutcome again = run(job(path));
    ASSERT_TRUE(std::holds_alternative<Uploaded>(again)) << c.name << ": " << message_of(again);
    Lines lines = session_requests();
    ASSERT_FALSE(lines.empty()) << c.name;
    EXPECT_EQ(lines[0], "upload POST /upload/session/{id}/abort") << c.name;
    EXPECT_TRUE(same_bytes(stored("demo-site", "video", c.name), second)) << c.name;
  }
}

TEST_F(ResumableTest, AnUnreachableDirectHostMovesTheRestOfTheUploadToTheApiBase) {
  const std::string content = content_of(2 * kPart + 1, 8);
  const auto path = write("route.bin", content);
  // The direct host goes away while part 2 is on its way.
  script(Rule{.listener = "upload", .method = "PUT", .path = "/upload/session/*/part/2", .drop = true, .times = 1});
  bool closed = false;
  sleeper.on_sleep = [&](std::chrono::milliseconds) {
    if (!closed) closed = service().set_upload_host_open(false).has_value();
  };
  UploadOutcome outcome = run(job(path));
  ASSERT_TRUE(std::holds_alternative<Uploaded>(outcome)) << message_of(outcome);
  EXPECT_EQ(session_requests(),
            (Lines{"upload POST /upload/session/start", "upload PUT /upload/session/{id}/part/1",
                   "upload PUT /upload/session/{id}/part/2", "api PUT /upload/session/{id}/part/2",
                   "api PUT /upload/session/{id}/part/3", "api POST /upload/session/{id}/complete"}));
  EXPECT_TRUE(same_bytes(stored("demo-site", "video", "route.bin"), content));
}

TEST_F(ResumableTest, AStoppedEngineEndsTheUploadAndKeepsItsSession) {
  const std::string content = content_of(2 * kPart + 1, 9);
  const auto path = write("stop.bin", content);
  StopSignal stop;
  script(Rule{.method = "PUT", .path = "/upload/session/*/part/2", .status = 503, .times = 1});
  sleeper.on_sleep = [&](std::chrono::milliseconds) { stop.request_stop(); };
  EXPECT_TRUE(message_of(run(job(path), &stop)).ends_with(". Загрузка продолжится с места остановки"));
  EXPECT_TRUE(session_lookup(path));
  sleeper.on_sleep = nullptr;
  ASSERT_TRUE(std::holds_alternative<Uploaded>(run(job(path))));
  EXPECT_TRUE(same_bytes(stored("demo-site", "video", "stop.bin"), content));
}

// The engine's step runs on the run's own client and account, through the process's routing
// (for a server other than the built-in one: the API base).
// A stop while a part's paced body is on its way abandons that part at once; the parts before
// it stay in the session, and the next call sends the rest.
TEST_F(ResumableTest, AStopInTheMiddleOfAPacedPartEndsTheUploadAtOnce) {
  const std::string content = content_of(2 * kPart, 21);
  const auto path = write("paced.bin", content);
  StopSignal stop;
  sync::UPLOAD_LIMIT = 1'048'576;
  // The pace keeps the fake time at the bytes sent over the limit: part 1 takes 8 s, and the
  // stop comes half way into part 2.
  const SteadyTime start = clock.steady_now();
  sleeper.on_sleep = [&](std::chrono::milliseconds) {
    if (clock.steady_now() - start >= std::chrono::seconds(12)) stop.request_stop();
  };
  UploadOutcome stopped = run(job(path), &stop);
  sleeper.on_sleep = nullptr;
  sync::UPLOAD_LIMIT = 0;
  EXPECT_EQ(message_of(stopped), "загрузка прервана, продолжится с места остановки");
  Lines first = session_requests();
  ASSERT_GE(first.size(), 2u);
  EXPECT_EQ(Lines(first.begin(), first.begin() + 2),
            (Lines{"upload POST /upload/session/start", "upload PUT /upload/session/{id}/part/1"}));
  EXPECT_EQ(std::count(first.begin(), first.end(), "upload POST /upload/session/{id}/complete"), 0);
  ASSERT_TRUE(session_lookup(path));

  UploadOutcome resumed = run(job(path));
  ASSERT_TRUE(std::holds_alternative<Uploaded>(resumed)) << message_of(resumed);
  EXPECT_EQ(session_requests(), (Lines{"upload GET /upload/session/{id}", "upload PUT /upload/session/{id}/part/2",
                                       "upload POST /upload/session/{id}/complete"}));
  EXPECT_TRUE(same_bytes(stored("demo-site", "video", "paced.bin"), content));
}

TEST_F(ResumableTest, TheEngineStepUploadsForTheRunsAccount) {
  sync::EngineParts parts;
  fill_resumable_upload_part(parts);
  ASSERT_TRUE(parts.upload_resumable);
  const std::string content = content_of(kPart + 100, 10);
  const auto path = write("engine.bin", content);
  auto client = service::api_client();
  StopSignal stop;
  sync::EngineRun run;
  run.client = client.get();
  run.base = service().api_base() + "/";
  run.key = key;
  run.stop = &stop;
  UploadOutcome outcome = parts.upload_resumable(run, job(path));
  ASSERT_TRUE(std::holds_alternative<Uploaded>(outcome)) << message_of(outcome);
  EXPECT_EQ(session_requests().front(), "api POST /upload/session/start");
  EXPECT_TRUE(same_bytes(stored("demo-site", "video", "engine.bin"), content));
}

TEST_F(ResumableTest, AFileThatCannotBeReadSendsNothing) {
  UploadOutcome outcome = run(job(files_.path() / "missing.bin"));
  EXPECT_EQ(message_of(outcome), "No such file or directory");
  EXPECT_TRUE(session_requests().empty());
}

}  // namespace
}  // namespace vt::upload
