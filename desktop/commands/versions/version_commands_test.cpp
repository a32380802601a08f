// The version commands through the dispatcher, against the development service: the list, saving
// a version into a chosen file (and what a broken download leaves), and restoring one.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "base/build_settings.h"
#include "desktop/commands/dispatcher/service_test_fixture.h"
#include "desktop/commands/versions/version_download.h"
#include "desktop/sync/paths/paths.h"
#include "desktop/sync/tables/engine_flags.h"
#include "desktop/sync/tables/file_index.h"
#include "platform/cloud_files/sync_root_id.h"

namespace vt::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Json = nlohmann::ordered_json;

// Reads the bytes unchanged; a file that cannot be opened reads as an empty string.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sorted because a directory listing comes in no promised order, and the tests compare the whole
// list.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Base for the tests of listing, saving and restoring. The file index and the sync root are
// reached without the app, so they are reset around each test to keep one test's entries out of
// the next.
class VersionCommands : public testing::ServiceCommandsTest {
 protected:
  void SetUp() override {
    ServiceCommandsTest::SetUp();
    downloads = temp.path() / "home" / "Downloads";
    fs::create_directories(downloads);
    sync::file_index_clear();
  }
  void TearDown() override {
    sync::file_index_clear();
    // Takes back the root that RestoreVersion sets in its own SetUp, which shares this TearDown.
    sync::set_sync_root(std::nullopt);
    ServiceCommandsTest::TearDown();
  }

  // Stores `texts` one after the other at demo-site/docs/<name>; the file URL.
  std::string stored(const std::string& name, const std::vector<std::string>& texts) {
    // Each put overwrites the one before it, and the replaced content becomes an earlier version.
    // The last text is the current content, so n texts leave n - 1 versions.
    for (const auto& text : texts) {
      auto blob = service->content().put(text);
      EXPECT_TRUE(blob);
      devservice::PutRequest put;
      put.account = service->files().domain_owner("demo-site").value_or("");
      put.place = {"demo-site", "docs", name};
      put.content = std::move(*blob);
      put.if_exists = devservice::IfExists::Overwrite;
      EXPECT_TRUE(service->files().put(std::move(put)));
    }
    // Joined without escapes, in the form the index lookup in version_commands.cpp compares byte
    // for byte.
    return std::string(build::kCdnBase) + "/demo-site/docs/" + name;
  }
  // The ids of the file's earlier versions, newest first.
  std::vector<std::int64_t> version_ids(const std::string& url) {
    // For the texts "1", "2", "3" this gives two ids: at 0 the one of "2", at 1 the one of "1".
    auto listed = call("file_versions", {{"url", url}});
    EXPECT_TRUE(listed.ok) << listed.error;
    std::vector<std::int64_t> ids;
    for (const auto& version : listed.value["versions"]) ids.push_back(version["id"]);
    return ids;
  }
  std::string download_path(std::int64_t id) { return "/files/versions/" + std::to_string(id) + "/download"; }

  fs::path downloads;
};

TEST_F(VersionCommands, TheListIsAskedForByTheEncodedFileUrlAndComesAsTheServiceWroteIt) {
  const std::string url = stored("Отчёт май.txt", {"first", "second"});
  auto listed = call("file_versions", {{"url", url}});
  ASSERT_TRUE(listed.ok) << listed.error;
  const std::string query = requests("GET", "/files/versions").back().query;
  // rfind with position 0 looks only at the start, so this checks a prefix. The colon and the
  // slashes are escaped as well, since the whole URL is one query value.
  EXPECT_EQ(query.rfind("url=http%3A%2F%2F", 0), 0u) << query;
  // The Cyrillic name goes out as its UTF-8 bytes and the space as %20, not as a plus sign.
  EXPECT_NE(query.find("%2Fdemo-site%2Fdocs%2F%D0%9E%D1%82%D1%87%D1%91%D1%82%20%D0%BC%D0%B0%D0%B9.txt"), std::string::npos)
      << query;
  // The keys are compared in order: the command must hand on the reply as the service wrote it and
  // not sort it by name.
  std::vector<std::string> keys;
  for (const auto& item : listed.value.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"url", "file", "versions", "keep", "days"}));
  ASSERT_EQ(listed.value["versions"].size(), 1u);
  EXPECT_EQ(listed.value["versions"][0].begin().key(), "id");

  // Without a session the command fails with the sign-in error and gives no list.
  sync::clear_session();
  EXPECT_EQ(call("file_versions", {{"url", url}}).error, "нет входа");
}

TEST_F(VersionCommands, SavingAsksWhereAndStreamsTheVersionIntoTheChosenFile) {
  const std::string url = stored("plan.txt", {"the first plan", "the second plan"});
  const std::int64_t id = version_ids(url).at(0);
  // The three names differ in what the temporary name is built from: one with an extension, one
  // without, and one that starts with a dot and has nothing after it to cut off.
  for (const char* name : {"plan (v1).txt", "notes", ".profile"}) {
    dialogs.answer({(downloads / name).string()});
    auto saved = call("save_version", {{"id", id}, {"name", "plan (1 March).txt"}});
    ASSERT_TRUE(saved.ok) << saved.error;
    // The answer is the path chosen in the dialog; the name sent with the command is only the
    // suggestion.
    EXPECT_EQ(saved.value, (downloads / name).string());
    EXPECT_EQ(read_all(downloads / name), "the first plan") << name;
  }
  EXPECT_EQ(names_in(downloads), (std::vector<std::string>{".profile", "notes", "plan (v1).txt"}))
      << "no temporary file left";
  ASSERT_EQ(dialogs.saved.size(), 3u);
  EXPECT_EQ(dialogs.saved[0].suggested_name, "plan (1 March).txt");
  EXPECT_TRUE(dialogs.saved[0].title.empty());
  EXPECT_TRUE(dialogs.saved[0].filters.empty());
  EXPECT_TRUE(dialogs.saved[0].start_folder.empty()) << "the dialog starts in Downloads by itself";

  // Cancelled: null, and nothing is asked of the service.
  auto cancelled = call("save_version", {{"id", id}, {"name", "x.txt"}});
  ASSERT_TRUE(cancelled.ok) << cancelled.error;
  EXPECT_TRUE(cancelled.value.is_null());
  // The three requests come from the loop above; the cancelled save ends before the download.
  EXPECT_EQ(requests("GET", download_path(id)).size(), 3u);
}

TEST_F(VersionCommands, ARefusedOrBrokenDownloadLeavesTheTargetAsItWas) {
  // At 256 KiB the content is well over the 100 KiB at which the faults below break off, so each
  // break falls inside the body.
  const std::string url = stored("plan.txt", {std::string(256 * 1024, 'v'), "now"});
  const std::int64_t id = version_ids(url).at(0);
  const fs::path target = downloads / "plan.txt";
  std::ofstream(target) << "what the user had";

  dialogs.answer({target.string()});
  // No version has this id, so the service answers 404 after the dialog has already given a
  // target.
  auto missing = call("save_version", {{"id", 424242}, {"name", "plan.txt"}});
  EXPECT_EQ(missing.error, "сервер ответил кодом 404 ");

  struct Fault {
    const char* what;
    devservice::Rule rule;
  };
  // Three ways for a body to end too soon: fewer bytes than announced, a connection reset, and a
  // chunked reply without its proper end. Each has to count as a failure, or half a version would
  // replace the user's file.
  const Fault faults[] = {
      {"closed before its length", {.pass = true, .cut_after = 100 * 1024}},
      {"reset", {.pass = true, .reset_after = 100 * 1024}},
      {"chunked, cut mid-chunk", {.pass = true, .cut_after = 100 * 1024, .chunked = true}},
  };
  for (const auto& fault : faults) {
    devservice::Rule rule = fault.rule;
    rule.method = "GET";
    rule.path = download_path(id);
    // The rule serves one request and is then used up, so each round meets its own fault and not
    // the one before.
    rule.times = 1;
    service->control().add_rule(rule);
    dialogs.answer({target.string()});
    auto broken = call("save_version", {{"id", id}, {"name", "plan.txt"}});
    EXPECT_FALSE(broken.ok) << fault.what;
    EXPECT_FALSE(broken.error.empty()) << fault.what;
  }
  EXPECT_EQ(read_all(target), "what the user had");
  EXPECT_EQ(names_in(downloads), std::vector<std::string>{"plan.txt"}) << "no temporary file left";

  sync::clear_session();
  dialogs.answer({target.string()});
  EXPECT_EQ(call("save_version", {{"id", id}, {"name", "plan.txt"}}).error, "нет входа");
  // One dialog for the unknown id, three for the faults and one for the signed-out save make five.
  EXPECT_EQ(dialogs.saved.size(), 5u) << "the dialog comes first, even signed out";
  // The id is sent as text, not as a number; the command is refused before it gets to the dialog.
  EXPECT_FALSE(call("save_version", {{"id", "7"}, {"name", "plan.txt"}}).ok);
  EXPECT_EQ(dialogs.saved.size(), 5u) << "a bad argument shows no dialog";
}

// A file that happens to have the temporary name of another program's (or an older save's)
// download is never emptied or taken: each save creates a file of its own.
TEST_F(VersionCommands, TheTemporaryFileIsOneOfItsOwn) {
  // The token goes between the stem and the suffix, and only the last extension is dropped:
  // a.tar.gz keeps "a.tar". A leading dot does not start an extension, so .profile stays whole.
  EXPECT_EQ(part_file_name("report.pdf", "k3x9q"), "report.k3x9q.vtcdn-part");
  EXPECT_EQ(part_file_name("notes", "k3x9q"), "notes.k3x9q.vtcdn-part");
  EXPECT_EQ(part_file_name(".profile", "k3x9q"), ".profile.k3x9q.vtcdn-part");
  EXPECT_EQ(part_file_name("a.tar.gz", "k3x9q"), "a.tar.k3x9q.vtcdn-part");

  const std::string url = stored("report.txt", {"version one", "current"});
  const std::int64_t id = version_ids(url).at(0);
  // This is the temporary name without a token. A save that used it would overwrite this file and
  // then move it away.
  std::ofstream(downloads / "report.vtcdn-part") << "someone else's";
  dialogs.answer({(downloads / "report.txt").string()});
  ASSERT_TRUE(call("save_version", {{"id", id}, {"name", "report.txt"}}).ok);
  EXPECT_EQ(read_all(downloads / "report.txt"), "version one");
  EXPECT_EQ(read_all(downloads / "report.vtcdn-part"), "someone else's");
}

// Two saves whose targets share a stem overlap: one stalls halfway while the other runs to its
// end. Each target gets its own version's bytes.
TEST_F(VersionCommands, OverlappingSavesNeverShareAFile) {
  // Three texts leave two earlier versions: ids[1] is the 512 KiB of '1' and ids[0] the 300 KiB of
  // '2'. Different bytes and lengths show up a mix-up in either target.
  const std::string url = stored("a.txt", {std::string(512 * 1024, '1'), std::string(300 * 1024, '2'), "3"});
  const auto ids = version_ids(url);
  ASSERT_EQ(ids.size(), 2u);
  // The rule is tied to the download of ids[1], so only the first save stalls and the second can
  // overtake it.
  devservice::Rule stall{.stall_ms = 1500, .pass = true};
  stall.method = "GET";
  stall.path = download_path(ids[1]);
  service->control().add_rule(stall);

  dialogs.answer({(downloads / "a.txt").string()});
  // The call blocks until its save is done, so it needs a thread of its own for the second save to
  // overlap it.
  auto first = std::async(std::launch::async, [&] { return call("save_version", {{"id", ids[1]}, {"name", "a.txt"}}); });
  // The first save is halfway once its temporary file holds bytes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto halfway = [&] {
    for (const auto& item : fs::directory_iterator(downloads))
      if (item.path().string().ends_with(".vtcdn-part") && fs::file_size(item.path()) > 0) return true;
    return false;
  };
  while (!halfway() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(halfway());
  // The second answer is given only now: bytes in the temporary file prove that the first save has
  // already taken its own answer from the dialog.
  dialogs.answer({(downloads / "a.pdf").string()});
  // a.txt and a.pdf share the stem "a", so their temporary files differ only by the token.
  auto second = call("save_version", {{"id", ids[0]}, {"name", "a.pdf"}});
  ASSERT_TRUE(second.ok) << second.error;
  auto first_reply = first.get();
  ASSERT_TRUE(first_reply.ok) << first_reply.error;
  EXPECT_EQ(read_all(downloads / "a.txt"), std::string(512 * 1024, '1'));
  EXPECT_EQ(read_all(downloads / "a.pdf"), std::string(300 * 1024, '2'));
}

// Adds a registered sync folder to the fixture, so that a restore finds a local copy whose sync
// state the layer can report.
class RestoreVersion : public VersionCommands {
 protected:
  void SetUp() override {
    VersionCommands::SetUp();
    root = temp.path() / "home" / "Varnotek CDN";
    fs::create_directories(root / "demo-site" / "docs");
    platform::SyncRootInfo info;
    info.id = platform::sync_root_id_for(*layer, "default");
    info.path = root.string();
    ASSERT_TRUE(layer->register_sync_root(info));
    sync::set_sync_root(root);
    // The flag outlives a single test; it is cleared so that a later true can only come from the
    // test itself.
    sync::WAKE = false;
  }
  // The file as the engine keeps it: indexed, and an in-sync placeholder holding `text`.
  fs::path placed(const std::string& name, const std::string& text) {
    const fs::path path = root / "demo-site" / "docs" / name;
    std::ofstream(path) << text;
    EXPECT_TRUE(layer->convert_to_placeholder(path, "id", platform::CF_CONVERT_FLAG_MARK_IN_SYNC));
    // Each file gets an id of its own, so a second one is added to the index beside the first.
    // Domain, folder and name must match those in stored(), or the restore would not find the
    // local copy by its URL.
    sync::file_index_put(next_id++, sync::FileEntry{path, "demo-site", "docs", name, {}, {}, 1});
    return path;
  }
  std::int64_t next_id = 1;
  fs::path root;
};

TEST_F(RestoreVersion, RefusedWhileTheFolderHoldsUnsentChanges) {
  const std::string url = stored("plan.txt", {"old", "new"});
  const std::int64_t id = version_ids(url).at(0);
  const fs::path path = placed("plan.txt", "new");

  struct Case {
    const char* what;
    std::function<void()> change;
  };
  // The second change goes past the layer, straight to the disk. The restore has to notice it too,
  // as other programs write files in this way.
  const Case cases[] = {
      {"edited through the layer", [&] { ASSERT_TRUE(layer->write_file(path, 0, "mine")); }},
      {"written behind the layer", [&] { std::ofstream(path, std::ios::app) << " and more"; }},
  };
  for (const auto& c : cases) {
    // Each round has to start in sync, or the second would be refused because of the first round's
    // change. Where the file cannot be converted again, its state is set back instead.
    ASSERT_TRUE(layer->convert_to_placeholder(path, "id", platform::CF_CONVERT_FLAG_MARK_IN_SYNC) ||
                layer->set_in_sync_state(path, platform::CF_IN_SYNC_STATE_IN_SYNC, 0));
    c.change();
    auto refused = call("restore_version", {{"url", url}, {"id", id}});
    EXPECT_EQ(refused.error,
              "Файл изменён на этом компьютере и ещё не загружен на CDN. Дождитесь загрузки или закройте файл.")
        << c.what;
  }
  // The refusal comes before the request, so the service hears nothing, no line is logged and the
  // flag stays false.
  EXPECT_TRUE(requests("POST", "/files/versions/restore").empty());
  EXPECT_FALSE(call("restore_version", {{"url", url}, {"id", std::to_string(id)}}).ok);
  EXPECT_TRUE(requests("POST", "/files/versions/restore").empty());
  EXPECT_FALSE(sync::WAKE);
  EXPECT_TRUE(log_texts().empty());
}

TEST_F(RestoreVersion, AFileInSyncOrUnknownHereIsRestoredOnTheService) {
  const std::string url = stored("plan v2.txt", {"old", "new"});
  const std::int64_t id = version_ids(url).at(0);
  // Here the local copy is indexed and in sync, so the check passes and the request is sent.
  placed("plan v2.txt", "new");
  auto restored = call("restore_version", {{"url", url}, {"id", id}});
  ASSERT_TRUE(restored.ok) << restored.error;
  EXPECT_TRUE(restored.value.is_null());
  const auto sent = requests("POST", "/files/versions/restore");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, (json{{"url", url}, {"version_id", id}}.dump()));
  EXPECT_EQ(log_texts(), std::vector<std::string>{"ok Восстановлена прежняя версия: plan v2.txt"});
  EXPECT_TRUE(sync::WAKE);
  auto current = service->files().find_live(service->files().domain_owner("demo-site").value_or(""),
                                            {"demo-site", "docs", "plan v2.txt"});
  ASSERT_TRUE(current);
  EXPECT_EQ(current->size, 3);

  // Not in the index: the service alone judges.
  const std::string other = stored("other.txt", {"a", "b"});
  // other.txt is stored on the service but never placed in the folder, so the index has no entry
  // and no local state is asked for.
  EXPECT_TRUE(call("restore_version", {{"url", other}, {"id", version_ids(other).at(0)}}).ok);
  // An id the service does not know is not caught here beforehand; its 404 becomes the command's
  // error.
  auto unknown = call("restore_version", {{"url", other}, {"id", 99999}});
  EXPECT_EQ(unknown.error.rfind("сервер ответил кодом 404", 0), 0u) << unknown.error;
}

}  // namespace
}  // namespace vt::commands
