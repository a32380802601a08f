// What the state folder keeps over a restart, and how damage to it is met: a log line cut short
// by a crash is dropped, anything else damaged stops the start with a message naming the file.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/wait.h>

#include "tests/devservice/file_api_fixture.h"

namespace vt::devservice::testing {
namespace {

namespace fs = std::filesystem;

using StoreRestart = FileApiTest;

// Counts the regular files at any depth below the content folder, except those lying directly in a
// folder named `tmp`. The demo account's contents are counted too, so callers compare with an
// earlier figure. The iterator throws if the content folder does not exist.
size_t content_files(const fs::path& folder) {
  size_t count = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder / "content"))
    if (entry.is_regular_file() && entry.path().parent_path().filename() != "tmp") ++count;
  return count;
}

TEST_F(StoreRestart, EverythingIsThereAfterARestart) {
  const json edited = put_file("demo-site", "keep", "v.txt", "one");
  // The second write turns "one" into a version, so that the restart has a version to bring back.
  put_file("demo-site", "keep", "v.txt", "two");
  ASSERT_EQ(post("/trash", json{{"urls", {url_of("demo-site", "docs", "readme.md")}}}).status, 200);
  ASSERT_EQ(post("/shares", json{{"url", url_of("demo-site", "keep", "v.txt")}, {"password", "pw"}}).status, 200);
  ASSERT_EQ(control("POST", "/folders", json{{"domain", "demo-site"}, {"folder", "empty"}, {"path", "deep/er"}}).status, 200);
  // This upload is left half done on purpose: part 1 is sent before the restart and part 2 after
  // it.
  auto session = post("/upload/session/start", json{{"domain", "demo-site"}, {"folder", "files"}, {"filename", "r.bin"}});
  ASSERT_EQ(session.status, 200);
  const std::string id = session.data["upload_id"];
  ASSERT_EQ(form("PUT", api() + "/upload/session/" + id + "/part/1", {{"file", "part one", "part_1"}}).status, 200);
  const std::string cursor = head_cursor();
  std::optional<std::string> none;
  const auto listing = feed(none);
  const auto versions = get("/files/versions?url=" + query_encode(url_of("demo-site", "keep", "v.txt"))).data;
  const auto trash = get("/trash").data;
  // Share links carry the listener's address, which a restart on a free port changes.
  auto shares_without_links = [&] {
    json shares = get("/shares").data;
    // Cuts off the listener's base and leaves the path of the link. api() is asked anew on each
    // call, so the cut fits the address in use before the restart as well as the one after it.
    for (auto& share : shares["shares"]) share["url"] = share["url"].get<std::string>().substr(api().size());
    return shares;
  };
  const auto shares = shares_without_links();
  const auto domains = get("/domains").data;

  restart();

  std::optional<std::string> again;
  EXPECT_EQ(feed(again), listing);
  // feed() moves the cursor it is given to the end of what it read. A full listing after the
  // restart must end at the very cursor that was current before it, or clients would miss changes
  // or read them twice.
  EXPECT_EQ(again, cursor);
  std::optional<std::string> after = cursor;
  EXPECT_TRUE(feed(after).empty());  // the old cursor still reads as "nothing new"
  EXPECT_EQ(get("/files/versions?url=" + query_encode(url_of("demo-site", "keep", "v.txt"))).data, versions);
  EXPECT_EQ(get("/trash").data, trash);
  EXPECT_EQ(shares_without_links(), shares);
  EXPECT_EQ(get("/domains").data, domains);
  EXPECT_EQ(get("/download/demo-site/keep/v.txt").body, "two");
  // The archive has 20 * 1,048,576 = 20,971,520 bytes, so this shows that a large content is
  // served at full length from the kept folder.
  EXPECT_EQ(get("/download/demo-site/files/archive-2024.bin").body.size(), 20u << 20);
  // The session id is from before the restart and part 1 is not sent again, so the finished file
  // can only be right if the stored part was kept.
  ASSERT_EQ(form("PUT", api() + "/upload/session/" + id + "/part/2", {{"file", ", two", "part_2"}}).status, 200);
  auto done = post("/upload/session/" + id + "/complete", json::object());
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(get("/download/demo-site/files/r.bin").body, "part one, two");
  // New files take new ids after the old ones.
  EXPECT_GT(put_file("demo-site", "keep", "new.txt", "n")["id"].get<int64_t>(), done.data["id"].get<int64_t>());
  EXPECT_GT(done.data["id"].get<int64_t>(), edited["id"].get<int64_t>());
}

TEST_F(StoreRestart, ContentsLeaveTheDiskWithTheLastRecordThatHoldsThem) {
  const size_t before = content_files(folder_.path());
  put_file("demo-site", "tmp-files", "unique.txt", "a content nobody else has");
  put_file("demo-site", "tmp-files", "unique.txt", "and another one");
  // The overwritten content is still held by a version, so both contents are on the disk.
  EXPECT_EQ(content_files(folder_.path()), before + 2);
  // Deleting for good takes the file's versions along, which is why the count falls by two and not
  // by one.
  ASSERT_EQ(control("POST", "/files/delete", json{{"url", url_of("demo-site", "tmp-files", "unique.txt")}, {"for_good", true}}).status, 200);
  EXPECT_EQ(content_files(folder_.path()), before);
  // Two files with one content keep it until both are gone.
  const json a = put_file("demo-site", "tmp-files", "a.txt", "shared bytes");
  const json b = put_file("demo-site", "tmp-files", "b.txt", "shared bytes");
  // Equal contents are stored once, so two files add only one.
  EXPECT_EQ(content_files(folder_.path()), before + 1);
  ASSERT_EQ(control("POST", "/files/delete", json{{"id", a["id"]}, {"for_good", true}}).status, 200);
  EXPECT_EQ(get("/download/demo-site/tmp-files/b.txt").body, "shared bytes");
  // The restart falls between the two deletions, so the service has to work out again from the
  // kept state that b.txt still holds the content. Otherwise it would go too early or stay behind
  // after the last deletion.
  restart();
  EXPECT_EQ(content_files(folder_.path()), before + 1);
  ASSERT_EQ(control("POST", "/files/delete", json{{"id", b["id"]}, {"for_good", true}}).status, 200);
  EXPECT_EQ(content_files(folder_.path()), before);
}

TEST_F(StoreRestart, ALogLineCutShortByACrashIsDroppedAndDamageElsewhereIsNamed) {
  put_file("demo-site", "keep", "kept.txt", "kept");
  restart();  // the files log now ends with whole lines only
  const fs::path log = folder_.path() / "files.log";
  {
    std::ofstream out(log, std::ios::app | std::ios::binary);
    // Half a record without a line end, as a write that was cut off would leave it.
    out << R"({"t":"file","id":999,"acc)";
  }
  restart();
  EXPECT_EQ(get("/download/demo-site/keep/kept.txt").body, "kept");
  // This record is appended after the dropped piece. Had the piece stayed in the log, the two
  // would run together into one damaged line, and the next restart is there to show that they do
  // not.
  EXPECT_EQ(put_file("demo-site", "keep", "after.txt", "x")["stored_name"], "after.txt");
  restart();
  EXPECT_EQ(get("/download/demo-site/keep/after.txt").body, "x");

  // Stops the service so that it cannot write to the log while the test rewrites it. The test
  // framework calls TearDown again at the end, so it must also work when nothing is running.
  TearDown();
  // A damaged line in the middle is not guessed around.
  std::string text;
  {
    std::ifstream in(log, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  text.insert(text.find('\n') + 1, "not json\n");
  {
    std::ofstream out(log, std::ios::trunc | std::ios::binary);
    out << text;
  }
  Options options{folder_.path()};
  // Starts the service directly instead of through the fixture, to get the refusal as a value
  // whose message can be read.
  auto refused = DevService::start(options);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find(log.string()), std::string::npos) << refused.error().message;
  EXPECT_NE(refused.error().message.find("line 2"), std::string::npos) << refused.error().message;
}

TEST_F(StoreRestart, AStateFileOfTheEarlierFormLetsUsageFollowTheStoredFiles) {
  // The running service must be gone before its state file is replaced underneath it.
  TearDown();
  {
    // Written before usage followed the files: its zeros were defaults, not figures.
    std::ofstream out(folder_.path() / "state.json", std::ios::trunc);
    out << R"({"accounts": [{"id": "demo", "name": "Demo", "email": "demo@localhost", "total_files": 0,
               "total_bytes": 0, "monthly_uploaded_files": 3, "monthly_uploaded_bytes": 30,
               "max_total_files": 100000, "max_total_bytes": 0, "max_monthly_upload_files": 0,
               "max_monthly_upload_bytes": 0}], "keys": []})";
  }
  start();
  // The written state has no keys, so the test issues one and passes it to call() in place of the
  // fixture's.
  auto key = service().state().issue_key("demo", "Legacy", KeyKind::Plain);
  ASSERT_TRUE(key);
  auto quota = call("GET", "/quota", std::nullopt, *key);
  ASSERT_EQ(quota.status, 200);
  // The 14 files of the demo account are counted although the state file says 0. The maximum of
  // 100000 is taken from the file, which leaves 99986.
  EXPECT_EQ(quota.data["usage"]["total_files"], 14);
  EXPECT_EQ(quota.data["remaining"]["total_files"], 100000 - 14);
}

// Runs the built program as a process of its own, because its exit code and its printed message
// are what is checked.
TEST(StateFile, ADamagedStateFileStopsTheProgramWithAMessageNamingIt) {
  struct Case {
    std::string content;
  };
  // The text is not JSON at all in the first case. The others parse but have a wrong type
  // somewhere: at the top, in a list, or in a member of an entry.
  const Case cases[] = {{"not json"}, {R"({"accounts": 5})"}, {R"({"accounts": [{"id": 7}]})"}, {R"({"version": "2"})"},
                        {R"({"keys": [{"digest": "x", "kind": ["plain"]}]})"}, {"[]"}};
  for (const auto& c : cases) {
    vt::testing::TempFolder folder{"vt-devservice-state"};
    {
      std::ofstream out(folder.path() / "state.json");
      out << c.content;
    }
    // A program that starts after all would run until stopped: the time limit ends it.
    const std::string command = "timeout 60 " + std::string(VT_DEVSERVICE_PROGRAM) + " --state '" + folder.path().string() +
                                "' --api-port 0 --upload-port 0 --site-port 0 --control-port 0 2>&1";
    FILE* program = ::popen(command.c_str(), "r");
    ASSERT_NE(program, nullptr);
    std::string output;
    char buffer[512];
    while (size_t got = std::fread(buffer, 1, sizeof buffer, program)) output.append(buffer, got);
    // The output has been read to its end by now, so the program cannot have been stuck on a full
    // pipe while pclose waits for it.
    const int status = ::pclose(program);
    ASSERT_TRUE(WIFEXITED(status)) << c.content << ": " << output;
    // Only an orderly refusal gives 1. If the time limit had to end the program, `timeout` would
    // report 124 and the check would fail.
    EXPECT_EQ(WEXITSTATUS(status), 1) << c.content << ": " << output;
    EXPECT_NE(output.find((folder.path() / "state.json").string()), std::string::npos) << output;
    // The C++ runtime prints this word when an exception is never caught, so the error must have
    // been handled and not have escaped.
    EXPECT_EQ(output.find("terminate"), std::string::npos) << output;
  }
}

}  // namespace
}  // namespace vt::devservice::testing
