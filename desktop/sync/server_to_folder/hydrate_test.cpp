/*
 * Drives downloads end to end: a test opens a placeholder through the layer, the fetch asks a
 * local test service, and the test checks the content, the transfers, the placeholder state and
 * the log. Rules added to the service make a reply break, stall, change size or refuse. Two plain
 * tests before the fixture cover the address builder and the shared pace. The fetch logs and ends
 * its activity after the reader has its answer, so such checks poll with eventually().
 */
#include "desktop/sync/server_to_folder/hydrate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "desktop/sync/activities/activities.h"
#include "desktop/sync/engine_parts/relay_cloud_files_testing.h"
#include "desktop/sync/server_to_folder/server_to_folder_testing.h"
#include "desktop/sync/tables/engine_flags.h"
#include "desktop/sync/tables/file_index.h"
#include "desktop/sync/tables/recent_hydrations.h"

namespace vt::sync {
namespace {

using devservice::Rule;

// The folder is one segment, so its slash becomes %2F, while slashes in the stored name separate
// segments. An empty folder still leaves its empty segment ("site//c.txt"), "." and ".." pieces
// are dropped, and a query in the base stays behind the new path.
TEST(DownloadUrl, BuildsOneEncodedSegmentPerLevel) {
  struct Case {
    std::string base;
    Identity identity;
    std::string url;
  };
  const Case cases[] = {
      {"http://h/api/", {"site", "img", "2024/a b.png", 1}, "http://h/api/download/site/img/2024/a%20b.png"},
      {"http://h/api", {"site", "img", "2024/a b.png", 1}, "http://h/api/download/site/img/2024/a%20b.png"},
      {"http://h", {"site", "", "c.txt", 1}, "http://h/download/site//c.txt"},
      {"http://h/", {"site", "x/y", "a/b/c.txt", 1}, "http://h/download/site/x%2Fy/a/b/c.txt"},
      {"http://h", {"site", "f", "./../a/./b", 1}, "http://h/download/site/f/a/b"},
      {"http://h", {"s", "f", "Отчёт #1?%.txt", 1},
       "http://h/download/s/f/%D0%9E%D1%82%D1%87%D1%91%D1%82%20%231%3F%25.txt"},
      {"https://h:8443/v1/?q=1", {"d", "f", "s", 1}, "https://h:8443/v1/download/d/f/s?q=1"},
  };
  for (const auto& c : cases) {
    auto url = download_url(c.base, c.identity);
    ASSERT_TRUE(url) << c.base << ": " << url.error().message;
    EXPECT_EQ(*url, c.url) << c.base;
  }
  core::set_current_language("ru");
  auto bare = download_url("example.com", {"d", "f", "s", 1});
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().message, "relative URL without a base");
  // This parses as a URL whose scheme is "localhost", so it gets past the parser and is refused
  // with a translated text, unlike the bare name above.
  auto opaque = download_url("localhost:8080", {"d", "f", "s", 1});
  ASSERT_FALSE(opaque);
  EXPECT_EQ(opaque.error().message, "адрес сервера");
}

// The clock is passed in, so the test needs no sleeping. At 1024 bytes a second, 512 bytes reserve
// half a second.
TEST(DownloadPace, AllDownloadsShareOnePace) {
  using std::chrono::milliseconds;
  using std::chrono::nanoseconds;
  DownloadPace pace;
  const auto start = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
  EXPECT_EQ(pace.reserve(1024, 0, start), nanoseconds(0));  // no limit
  EXPECT_EQ(pace.reserve(512, 1024, start), nanoseconds(0));  // the first read after a rest goes on
  EXPECT_EQ(pace.reserve(512, 1024, start), milliseconds(500));  // another download waits its turn
  // The two reads before reserved up to 1000 ms, so at 250 ms the wait is 750 ms, and this read's
  // own second moves the end to 2000 ms.
  EXPECT_EQ(pace.reserve(1024, 1024, start + milliseconds(250)), milliseconds(750));
  // A wait is cut to 20 s, but the reservation stands for the next reader.
  EXPECT_EQ(pace.reserve(100 * 1024, 1024, start + milliseconds(2000)), nanoseconds(0));
  // The 100 KiB read reserved up to 102 s, so the full wait would be 100 s; this read pushes the
  // end to 103 s, which leaves 10 s for the reader at 93 s.
  EXPECT_EQ(pace.reserve(1024, 1024, start + milliseconds(2000)), std::chrono::seconds(20));
  EXPECT_EQ(std::chrono::duration_cast<milliseconds>(pace.reserve(1, 1024, start + std::chrono::seconds(93))),
            std::chrono::seconds(10));
  // After an idle time the pace starts afresh.
  EXPECT_EQ(pace.reserve(1, 1024, start + std::chrono::hours(1)), nanoseconds(0));
}

class Hydration : public testing::ServerToFolder {
 protected:
  void SetUp() override {
    ServerToFolder::SetUp();
    // Long enough for the layer to close the failed fetch, as in the program.
    set_size_repair_delay(std::chrono::milliseconds(500));
    ASSERT_TRUE(pull());
  }
  void TearDown() override {
    // The limit is shared by the whole program, so a value left behind would slow the tests that
    // follow.
    DOWNLOAD_LIMIT.store(0);
    // The repair threads end with their log line.
    EXPECT_TRUE(eventually([] { return activities().empty(); }));
    set_size_repair_delay(std::chrono::milliseconds(1500));
    ServerToFolder::TearDown();
  }
  // The file as the service sends it to anyone with the key.
  std::string served(const std::string& domain, const std::string& folder, const std::string& stored) {
    // The expected bytes come straight over HTTP, past the layer and the fetch. The id of 0 does
    // no harm, since the address is built from the names.
    service::HttpRequest request;
    request.url = *download_url(service_->api_base(), {domain, folder, stored, 0});
    service::with_api_key_engine(request, key_);
    auto outcome = client_->send(request);
    const auto* reply = service::reply_of(outcome);
    EXPECT_TRUE(reply && reply->status == 200);
    return reply ? reply->body : "";
  }
  void rule(Rule rule) {
    // Replaces whatever path the caller set, so a test states just what is to happen to the
    // download.
    rule.path = "/download/*";
    service_->control().add_rule(rule);
  }
  std::int64_t size_of(const std::filesystem::path& path) {
    auto attributes = layer_->get_file_attributes(path);
    // -1 matches no expected size, so a missing file fails the comparison rather than passing as
    // an empty one.
    return attributes ? attributes->file_size : -1;
  }
  std::size_t transfers() {
    std::size_t count = 0;
    // The count runs over all calls the layer has recorded, so tests compare it before and after a
    // read.
    for (const auto& call : layer_->calls()) count += call.starts_with("execute") ? 1 : 0;
    return count;
  }
  bool logged(const std::string& level, const std::string& text) {
    const auto texts = log_texts(level);
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }
};

// The 20 MiB file takes 20 transfers of 1,048,576 bytes. The 1 MiB file takes exactly one, so no
// empty transfer may follow a full last one. A null log text leaves the log line unchecked.
TEST_F(Hydration, AFetchHandsOverTheWholeFileInAlignedTransfers) {
  struct Case {
    const char* folder;
    const char* name;
    std::size_t transfers;
    const char* logged;
  };
  const Case cases[] = {
      {"files", "sample-1mb.bin", 1, "Скачан: sample-1mb.bin (1.0 МБ)"},
      {"files", "archive-2024.bin", 20, "Скачан: archive-2024.bin (20.0 МБ)"},
      {"docs", "readme.md", 1, nullptr},
  };
  // At 2^40 bytes a second a full transfer reserves about a microsecond: the pacing code runs, yet
  // the transfers must keep their full size.
  DOWNLOAD_LIMIT.store(1ull << 40);  // paced, if hardly slowed
  for (const auto& c : cases) {
    const auto path = local(std::string("demo-site/") + c.folder + "/" + c.name);
    const auto before = transfers();
    EXPECT_EQ(read(path), served("demo-site", c.folder, c.name)) << c.name;
    EXPECT_EQ(transfers() - before, c.transfers) << c.name;
    EXPECT_TRUE(in_sync(path)) << c.name;
    EXPECT_FALSE(layer_->get_file_attributes(path)->file_attributes & platform::FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS);
    // The handler records and logs after its last transfer, which the reader may see first.
    EXPECT_TRUE(eventually([&] { return recent_hydrations().contains(path); })) << c.name;
    if (c.logged) EXPECT_TRUE(eventually([&] { return logged("ok", c.logged); })) << c.name;
  }
  EXPECT_TRUE(log_texts("error").empty());
}

// Under a low download limit the layer gets about a second's worth of whole grains at a time:
// a transfer of a whole megabyte would come later than the layer waits for data.
TEST_F(Hydration, ALowLimitHandsOverSmallAlignedTransfers) {
  // Six grains of 4096 bytes and a tail of 100. The letters repeat after 26 bytes, which does not
  // divide 4096, so a grain written one place off would show in the content.
  std::string content(24 * 1024 + 100, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i * 7 % 26);
  put("demo-site", "files", "slow.bin", content);
  ASSERT_TRUE(pull());
  testing_relay::RelayCloudFiles relay(*layer_);
  std::mutex mutex;
  std::vector<std::pair<std::int64_t, std::int64_t>> transfers;  // offset, length
  // Called from the thread that does the transfer, not the test's own, so the list needs the
  // mutex. Other operations pass by unrecorded.
  relay.before_execute = [&](const platform::OperationInfo&, const platform::OperationParameters& parameters) {
    if (const auto* transfer = std::get_if<platform::TransferDataParameters>(&parameters)) {
      std::lock_guard lock(mutex);
      transfers.emplace_back(transfer->offset, transfer->length);
    }
  };
  with_parts([&](EngineParts& parts) { parts.cloud_files = &relay; });
  DOWNLOAD_LIMIT.store(8 * 1024);
  const auto path = local("demo-site/files/slow.bin");
  EXPECT_TRUE(read(path) == content);  // not printed: 24 KiB
  // The relay is a local object, so the engine gets the real layer back before any assertion can
  // leave the test.
  with_parts([&](EngineParts& parts) { parts.cloud_files = layer_.get(); });

  std::lock_guard lock(mutex);
  // 24,676 bytes in pieces of at most 8192 need at least four: three full ones cover 24,576 and
  // leave 100.
  ASSERT_GE(transfers.size(), 4u);
  std::int64_t next = 0;
  for (const auto& [offset, length] : transfers) {
    EXPECT_EQ(offset, next);
    EXPECT_LE(length, 8 * 1024) << offset;
    // The piece that ends the file is exempt: its length is whatever remains, here not a multiple
    // of 4096.
    if (offset + length < static_cast<std::int64_t>(content.size())) {
      EXPECT_EQ(length % 4096, 0) << offset;
    }
    next = offset + length;
  }
  EXPECT_EQ(next, static_cast<std::int64_t>(content.size()));
}

// A body that ends early must leave the file a placeholder, so that the next open starts a whole
// new fetch.
TEST_F(Hydration, ABrokenBodyFailsTheFetchAndTheNextOpenSucceeds) {
  const auto path = local("demo-site/files/archive-2024.bin");
  const std::string whole = served("demo-site", "files", "archive-2024.bin");
  struct Case {
    long long reset_after, cut_after;
  };
  // With transfers of 1,048,576 bytes the breaks fall in the second transfer, in the first before
  // anything could be handed over, and in the third. -1 leaves that kind of break out.
  for (const Case c : {Case{1'500'000, -1}, Case{4096, -1}, Case{-1, 3'000'000}}) {
    Rule broken;
    broken.pass = true;
    broken.reset_after = c.reset_after;
    broken.cut_after = c.cut_after;
    // The rule is used up by one request, so the read after the loop gets the real body.
    broken.times = 1;
    rule(broken);
    auto cut = layer_->read_file(path, 0, 20 << 20);
    EXPECT_FALSE(cut) << c.reset_after << " " << c.cut_after;
    EXPECT_TRUE(layer_->get_file_attributes(path)->file_attributes & platform::FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS);
  }
  ASSERT_TRUE(eventually([&] { return !log_texts("error").empty(); }));
  const auto errors = log_texts("error");
  EXPECT_TRUE(errors[0].starts_with("Не удалось скачать archive-2024.bin: ")) << errors[0];
  EXPECT_EQ(read(path), whole);
  EXPECT_TRUE(in_sync(path));
}

// The reader runs on its own thread because the test has to change the file while the fetch is
// under way.
TEST_F(Hydration, AFetchTheLayerStopsWritesNothingMore) {
  const auto path = local("demo-site/files/archive-2024.bin");
  const auto size = static_cast<std::int64_t>(served("demo-site", "files", "archive-2024.bin").size());
  Rule stalled;
  stalled.pass = true;
  stalled.stall_ms = 1500;  // half the body, then a pause
  stalled.times = 1;
  rule(stalled);
  const auto before = transfers();
  Result<std::string> cut = fail("not read yet");
  std::thread reader([&] { cut = layer_->read_file(path, 0, size); });
  // Five transfers begun mean that more than 1 MiB is already stored, so the cut below really
  // shrinks the file. The result is kept for later instead of asserted here: leaving the test with
  // the reader unjoined would end the program.
  const bool halfway = eventually([&] { return transfers() - before >= 5; });
  // A program cuts the file while the rest of the body is on its way: the layer refuses the
  // transfers after it, and the fetch must stop rather than write the rest (which would also
  // grow the file back).
  auto disk = layer_->storage_path(path);
  // truncate() needs write permission on the file, so the mode is set first.
  const bool truncated = disk && ::chmod(disk->c_str(), 0600) == 0 && ::truncate(disk->c_str(), 1 << 20) == 0;
  reader.join();
  ASSERT_TRUE(halfway);
  ASSERT_TRUE(truncated);
  EXPECT_FALSE(cut);
  ASSERT_TRUE(eventually([&] { return !log_texts("error").empty(); }));
  EXPECT_TRUE(log_texts("error")[0].starts_with("Не удалось скачать archive-2024.bin: ")) << log_texts("error")[0];
  // The activity ends last, so from here on the fetch can write no more and the size on disk is
  // final.
  ASSERT_TRUE(eventually([] { return activities().empty(); }));
  struct stat st {};
  ASSERT_EQ(::stat(disk->c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 1 << 20) << "the fetch wrote on after the layer refused it";
  EXPECT_FALSE(in_sync(path));  // the program's change stands
}

// The reply's size differs from the placeholder's in each case, with and without a stated length.
// The read must fail, and the placeholder must then take the size that was served without keeping
// any content.
TEST_F(Hydration, ABodyOfAnotherSizeFailsAndTheSizeIsRepaired) {
  const std::string mib(1 << 20, 'm');
  struct Case {
    const char* relative;
    std::string body;
    bool chunked;
    std::int64_t repaired_at_least, repaired_at_most;
  };
  const Case cases[] = {
      {"demo-site/docs/readme.md", "short", false, 5, 5},
      {"demo-blog/css/site.css", std::string(100, 'L'), false, 100, 100},
      {"demo-blog/drafts/first post.md", "cut", true, 3, 3},
      // Without a stated length, a body that runs on past a whole last chunk is no whole file.
      {"demo-site/files/sample-1mb.bin", mib + "0123456789", true, (1 << 20) + 1, (1 << 20) + 10},
  };
  for (const auto& c : cases) {
    const auto path = local(c.relative);
    Rule other;
    other.body = c.body;
    other.content_type = "application/octet-stream";
    other.chunked = c.chunked;
    other.times = 1;
    rule(other);
    // Taken before the read, because the repair warns from a thread of its own after the delay set
    // in SetUp().
    const auto warned = log_texts("warn").size();
    EXPECT_FALSE(layer_->read_file(path, 0, size_of(path))) << c.relative;
    ASSERT_TRUE(eventually([&] { return log_texts("warn").size() > warned; }))
        << c.relative << ::testing::PrintToString(log_texts("error"));
    // A range, because in the last case the fetch may stop anywhere in the ten surplus bytes; the
    // others have one exact size.
    EXPECT_GE(size_of(path), c.repaired_at_least) << c.relative;
    EXPECT_LE(size_of(path), c.repaired_at_most) << c.relative;
    EXPECT_TRUE(in_sync(path)) << c.relative;
    EXPECT_TRUE(layer_->get_file_attributes(path)->file_attributes & platform::FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS)
        << c.relative;
  }
  ASSERT_EQ(log_texts("warn").size(), 4u);
  EXPECT_TRUE(logged("warn", "readme.md: размер на сервере изменился (5 Б), данные в папке исправлены — откройте файл ещё раз"));
  // A repaired size counts as a warning, so the failed fetch must not be reported a second time as
  // an error.
  EXPECT_TRUE(log_texts("error").empty());
}

// Repeats are judged by text, not by status: 401 and 403 read the same, so the second stays
// silent. 206 and 204 are refused although they are success codes, since neither brings the whole
// file.
TEST_F(Hydration, RefusalsAreLoggedOncePerText) {
  const auto path = local("demo-site/docs/readme.md");
  struct Case {
    int status;
    const char* logged;  // nullptr: the same text as before, not logged again
  };
  const Case cases[] = {
      {401, "Не удалось скачать readme.md: нет прав на этот файл"},
      {403, nullptr},
      {404, "Не удалось скачать readme.md: файла нет на сервере"},
      {404, nullptr},
      {206, "Не удалось скачать readme.md: сервер ответил кодом 206 "},
      {204, "Не удалось скачать readme.md: сервер ответил кодом 204 "},
  };
  for (const auto& c : cases) {
    Rule refusal;
    refusal.status = c.status;
    // A 204 reply has no body in HTTP, so the rule must not give it one.
    refusal.body = c.status == 204 ? "" : "{}";
    refusal.times = 1;
    rule(refusal);
    // Counted after the previous round's activity has ended, so a late line from that round cannot
    // be taken for this one's.
    const auto before = log_texts("error").size();
    EXPECT_FALSE(layer_->read_file(path, 0, 1)) << c.status;
    // The handler logs after it failed the fetch, and ends its activity last.
    ASSERT_TRUE(eventually([&] { return activities().empty(); }));
    const auto errors = log_texts("error");
    if (c.logged) {
      ASSERT_EQ(errors.size(), before + 1) << c.status;
      EXPECT_EQ(errors.front(), c.logged);  // the newest comes first
    } else {
      EXPECT_EQ(errors.size(), before) << c.status;
    }
  }
  // A success forgets the last failure, so the same failure is told again afterwards.
  EXPECT_FALSE(read(path).starts_with("<"));
  // The successful read left the content on disk, and a further read would be served from there.
  // Restoring the service's version dehydrates the file, so the next read fetches again. The
  // change is rebuilt from the index entry, with no etag set.
  ASSERT_TRUE(restore_server_version(*layer_, path, [&] {
    Change change;
    auto entry = file_index_find_by_path(path);
    change.id = entry->first;
    change.domain = entry->second.domain;
    change.folder = entry->second.folder;
    change.stored_name = entry->second.stored_name;
    change.size = entry->second.size;
    return change;
  }()));
  Rule again;
  again.status = 404;
  again.times = 1;
  rule(again);
  const auto before = log_texts("error").size();
  EXPECT_FALSE(layer_->read_file(path, 0, 1));
  EXPECT_TRUE(eventually([&] { return log_texts("error").size() == before + 1; }));
}

// No rule is set, so the service would have answered: the failure comes from the missing session
// alone.
TEST_F(Hydration, WithoutASessionAFetchFailsAtOnce) {
  clear_session();
  EXPECT_FALSE(layer_->read_file(local("demo-site/docs/readme.md"), 0, 1));
  EXPECT_TRUE(eventually([&] { return logged("error", "Не удалось скачать readme.md: нет входа"); }));
}

}  // namespace
}  // namespace vt::sync
