// Settling conflicts through the dispatcher, on the real cloud-files layer: the file as the
// engine leaves it after a conflict (an in-sync placeholder holding the service's version) and
// the user's copy beside it.
#include "desktop/commands/conflict_commands/conflict_resolve.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <thread>

#include "desktop/commands/dispatcher/commands_test_fixture.h"
#include "desktop/core/lib/launch/launch_state.h"
#include "desktop/core/settings/accounts.h"
#include "desktop/sync/local_changes/conflicts_file.h"
#include "desktop/sync/paths/paths.h"
#include "platform/cloud_files/sync_root_id.h"

namespace vt::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Reads the bytes straight from the file system, without the layer. A file that cannot be opened
// reads as an empty string, so a missing file fails a comparison with expected text instead of
// stopping the test.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Builds a registered sync root with one folder, site/docs, in a temporary directory. Tests make
// conflicts with conflict(), settle them with call(), then look at the files, the record count and
// the log. A provider is connected just where a test calls connect(); without it `connection`
// stays empty and TearDown has nothing to disconnect.
class ConflictResolve : public testing::CommandsTest {
 protected:
  void SetUp() override {
    core::set_data_dir(temp.path() / "data");
    core::set_active_account("default");
    sync::forget_conflicts();
    root = temp.path() / "home" / "Varnotek CDN";
    docs = root / "site" / "docs";
    fs::create_directories(docs);
    platform::SyncRootInfo info;
    info.id = platform::sync_root_id_for(*layer, "default");
    info.path = root.string();
    ASSERT_TRUE(layer->register_sync_root(info));
    sync::set_sync_root(root);
  }
  // The disconnect comes before the joins because the loop walks `answers` without its mutex, and
  // a callback adding a thread meanwhile would invalidate the walk. The joins are needed too:
  // destroying a joinable std::thread ends the process, and the threads use this fixture and its
  // layer. The sync root and the conflict records are reached through free functions, so they
  // would otherwise carry over into the next test.
  void TearDown() override {
    if (connection) (void)layer->disconnect_sync_root(*connection);
    for (auto& thread : answers) thread.join();
    sync::set_sync_root(std::nullopt);
    sync::forget_conflicts();
  }

  // A conflict as the engine leaves it: the service's version at `name` (an in-sync
  // placeholder), the user's beside it as a plain file not uploaded yet. Gives the record's id.
  std::uint64_t conflict(const std::string& name, const std::string& server, const std::string& mine,
                         std::optional<std::uint64_t> id = std::nullopt) {
    const fs::path path = docs / name, copy = docs / ("mine of " + name);
    // The unnamed stream closes at the end of the statement, so the text is on disk before the
    // next line converts the file.
    std::ofstream(path) << server;
    EXPECT_TRUE(layer->convert_to_placeholder(path, R"({"d":"site","f":"docs","s":"x","i":1})",
                                              platform::CF_CONVERT_FLAG_MARK_IN_SYNC));
    std::ofstream(copy) << mine;
    std::uint64_t given = 0;
    sync::with_conflicts([&](sync::ConflictList& list) {
      // A given `id` wins over the next free one, which lets a test put two records under the same
      // id.
      given = id.value_or(sync::next_conflict_id(list));
      list.push_back({given, path, copy, "2025-03-01 14:05", false});
    });
    return given;
  }
  std::size_t records() {
    std::size_t count = 0;
    sync::with_conflicts([&](sync::ConflictList& list) { count = list.size(); });
    return count;
  }
  // Sorted because directory iteration has no fixed order, so tests can compare the whole list.
  std::vector<std::string> left_in_docs() {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(docs)) names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // A provider that serves fetches from `served` and agrees to every deletion and rename, each
  // answer from a thread of its own.
  void connect(std::string served) {
    // Callbacks may arrive on different threads, so the list of answering threads grows under the
    // mutex.
    auto answer = [this](auto work) {
      std::lock_guard lock(answers_mutex);
      answers.emplace_back(std::move(work));
    };
    std::vector<platform::CallbackRegistration> table = {
        {platform::CF_CALLBACK_TYPE_FETCH_DATA,
         [this, answer, served](const platform::CallbackInfo& info, const platform::CallbackParameters&) {
           // The thread gets its own copies of `info` and `served`: the callback's reference may
           // be gone by the time it runs, and the span below points into `served`, which must live
           // until execute returns.
           answer([this, info, served] {
             platform::OperationInfo op{platform::CF_OPERATION_TYPE_TRANSFER_DATA, info.connection_key,
                                        info.transfer_key, info.request_key};
             // Sends the whole content from offset 0 whatever range was asked for. For the 35-byte
             // text of the cloud-only test that is offset 0, length 35, so the placeholder's
             // declared size has to equal the size of `served`.
             platform::TransferDataParameters params{platform::STATUS_SUCCESS,
                                                     std::as_bytes(std::span(served.data(), served.size())), 0,
                                                     static_cast<std::int64_t>(served.size())};
             EXPECT_TRUE(layer->execute(op, params));
           });
         }},
        {platform::CF_CALLBACK_TYPE_NOTIFY_DELETE,
         [this, answer](const platform::CallbackInfo& info, const platform::CallbackParameters&) {
           answer([this, info] {
             // Counted before the acknowledgement goes out, so a deletion waiting for that answer
             // cannot finish while the count is still old.
             ++deletes_agreed;
             platform::OperationInfo op{platform::CF_OPERATION_TYPE_ACK_DELETE, info.connection_key,
                                        info.transfer_key, info.request_key};
             EXPECT_TRUE(layer->execute(op, platform::AckParameters{platform::STATUS_SUCCESS}));
           });
         }},
        {platform::CF_CALLBACK_TYPE_NONE, {}},
    };
    auto key = layer->connect_sync_root(root, table, platform::CF_CONNECT_FLAG_REQUIRE_FULL_FILE_PATH);
    ASSERT_TRUE(key) << key.error().message;
    connection = *key;
  }

  fs::path root, docs;
  std::optional<platform::CF_CONNECTION_KEY> connection;
  std::mutex answers_mutex;
  // Appended to under `answers_mutex` and joined in TearDown.
  std::vector<std::thread> answers;
  std::atomic<int> deletes_agreed{0};
};

TEST_F(ConflictResolve, EachActionLeavesTheFolderAsThePageSaid) {
  struct Case {
    const char* action;
    const char* file;  // what the file holds afterwards
    bool copy_left;
    const char* log;
  };
  // The last two rows fix the fallback: the action is matched with its case, and a value other
  // than "mine" or "server", even an empty one, keeps both versions. An unknown action therefore
  // deletes nothing.
  const Case cases[] = {
      {"mine", "mine", false, "ok Конфликт разобран, оставлена ваша версия: "},
      {"server", "server", false, "ok Конфликт разобран, оставлена версия с сервера: "},
      {"both", "server", true, "info Конфликт разобран, оставлены обе версии: "},
      {"MINE", "server", true, "info Конфликт разобран, оставлены обе версии: "},
      {"", "server", true, "info Конфликт разобран, оставлены обе версии: "},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The log check below compares the full list, so lines of the previous case have to go first.
    core::clear_log();
    // A fresh name for each case, a1.txt to a5.txt, because the cases that keep both versions
    // leave their files in the folder.
    const std::string name = "a" + std::to_string(++n) + ".txt";
    const std::uint64_t id = conflict(name, "server", "mine");
    auto resolved = call("conflict_resolve", {{"id", id}, {"action", c.action}});
    ASSERT_TRUE(resolved.ok) << c.action << ": " << resolved.error;
    EXPECT_TRUE(resolved.value.is_null());
    EXPECT_EQ(read_all(docs / name), c.file) << c.action;
    EXPECT_EQ(fs::exists(docs / ("mine of " + name)), c.copy_left) << c.action;
    // The log names the file relative to the sync root, so the first case ends in
    // "site/docs/a1.txt".
    EXPECT_EQ(log_texts(), std::vector<std::string>{c.log + ("site/docs/" + name)});
    EXPECT_EQ(records(), 0u) << c.action;
    // Settling removed the record, so the same id is now refused, whatever the action was.
    EXPECT_EQ(call("conflict_resolve", {{"id", id}, {"action", c.action}}).error, "Конфликт уже разобран");
  }
}

TEST_F(ConflictResolve, MineIsASafeSaveOverThePlaceholder) {
  const std::uint64_t id = conflict("report.txt", "the service's text", "my longer text, kept");
  const auto before = layer->get_placeholder_info(docs / "report.txt");
  ASSERT_TRUE(before);
  ASSERT_TRUE(call("conflict_resolve", {{"id", id}, {"action", "mine"}}).ok);
  EXPECT_EQ(read_all(docs / "report.txt"), "my longer text, kept");
  auto after = layer->get_placeholder_info(docs / "report.txt");
  ASSERT_TRUE(after) << "still the service's file, so the change goes up as an edit";
  // An equal identity shows that the new content went into the existing placeholder. A plain file
  // put in its place would have no identity, and the change would no longer be tied to the
  // service's file.
  EXPECT_EQ(after->file_identity, before->file_identity);
  EXPECT_NE(after->in_sync_state, platform::CF_IN_SYNC_STATE_IN_SYNC) << "waits for its upload";
  EXPECT_EQ(left_in_docs(), std::vector<std::string>{"report.txt"}) << "no copy and no temporary file";
}

TEST_F(ConflictResolve, TheCopyOrTheFileAlreadyGone) {
  // "mine" without the file: the copy takes its name back.
  const std::uint64_t renamed = conflict("a.txt", "server", "mine");
  // Removes the file itself and leaves the copy and the record, so "mine" has no target to write
  // over.
  ASSERT_TRUE(layer->delete_item(docs / "a.txt", platform::DeleteOrder::ChildrenFirst));
  ASSERT_TRUE(call("conflict_resolve", {{"id", renamed}, {"action", "mine"}}).ok);
  EXPECT_EQ(read_all(docs / "a.txt"), "mine");
  EXPECT_FALSE(fs::exists(docs / "mine of a.txt"));

  // "mine" without the copy: refused, the record stays for the next list to drop.
  const std::uint64_t lost = conflict("b.txt", "server", "mine");
  fs::remove(docs / "mine of b.txt");
  EXPECT_EQ(call("conflict_resolve", {{"id", lost}, {"action", "mine"}}).error,
            "Копии с вашей версией уже нет: site/docs/mine of b.txt");
  EXPECT_EQ(records(), 1u);
  // "server" without the copy: nothing to do, and done.
  ASSERT_TRUE(call("conflict_resolve", {{"id", lost}, {"action", "server"}}).ok);
  EXPECT_EQ(records(), 0u);
  EXPECT_EQ(read_all(docs / "b.txt"), "server");

  // Two records of one id: the first is acted on, both go.
  const std::uint64_t twice = conflict("c.txt", "server c", "mine c");
  // Passing `twice` stores this record second under the id of c.txt, so d.txt and its copy must
  // stay untouched although its record goes.
  conflict("d.txt", "server d", "mine d", twice);
  ASSERT_TRUE(call("conflict_resolve", {{"id", twice}, {"action", "server"}}).ok);
  EXPECT_FALSE(fs::exists(docs / "mine of c.txt"));
  EXPECT_TRUE(fs::exists(docs / "mine of d.txt"));
  EXPECT_EQ(records(), 0u);

  // Arguments that break the declared types, an unsigned integer `id` and a string `action`: a
  // negative number, a fraction, a number given as text, and no action.
  for (const json& bad : {json{{"id", -1}, {"action", "mine"}}, json{{"id", 1.5}, {"action", "mine"}},
                          json{{"id", "1"}, {"action", "mine"}}, json{{"id", 1}}}) {
    EXPECT_FALSE(call("conflict_resolve", bad).ok) << bad;
  }
}

// An edit made to the file after the conflict (while paused, say) exists nowhere else: "mine"
// must not write over it.
TEST_F(ConflictResolve, MineRefusesAFileWithUnsentChanges) {
  const std::string refusal =
      "Файл изменён на этом компьютере и ещё не загружен на CDN. Дождитесь загрузки или закройте файл.";
  const std::uint64_t edited = conflict("a.txt", "server", "mine");
  // Writing through the layer leaves a placeholder that is no longer in sync, the first of the two
  // states "mine" must refuse.
  ASSERT_TRUE(layer->write_file(docs / "a.txt", 0, "SERVER, edited since"));
  EXPECT_EQ(call("conflict_resolve", {{"id", edited}, {"action", "mine"}}).error, refusal);
  EXPECT_EQ(read_all(docs / "a.txt"), "SERVER, edited since");

  const std::uint64_t plain = conflict("b.txt", "server", "mine");
  // The second state: the placeholder is removed and a plain file takes its name, so there is no
  // in-sync mark to vouch for its content.
  fs::remove(docs / "b.txt");
  std::ofstream(docs / "b.txt") << "a new file of the user's";
  EXPECT_EQ(call("conflict_resolve", {{"id", plain}, {"action", "mine"}}).error, refusal);
  EXPECT_EQ(read_all(docs / "b.txt"), "a new file of the user's");

  EXPECT_EQ(read_all(docs / "mine of a.txt"), "mine");
  EXPECT_EQ(read_all(docs / "mine of b.txt"), "mine");
  EXPECT_EQ(records(), 2u);
  // A refusal goes back to the caller as the error and leaves no line in the log.
  EXPECT_TRUE(log_texts().empty());
}

// A write that fails halfway (the file size limit) leaves the file and the copy as they were.
TEST_F(ConflictResolve, AWriteFailingHalfwayChangesNothing) {
  // 3 << 20 is 3,145,728 bytes and the limit set below is 1 << 20, or 1,048,576, so the write gets
  // through about a third before it fails.
  const std::string mine(3 << 20, 'm');
  // Made before the limit is lowered, since this call writes the 3 MiB copy itself.
  const std::uint64_t id = conflict("big.bin", "server", mine);
  // By default SIGXFSZ ends the process. Ignored, it lets the write return EFBIG, the error the
  // message is checked for.
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  // Lowers the soft limit and leaves the hard one, so the old value can be set again without
  // privileges.
  small.rlim_cur = 1 << 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto failed = call("conflict_resolve", {{"id", id}, {"action", "mine"}});
  // Restored before the checks, so that nothing they write runs into the limit.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
  std::signal(SIGXFSZ, previous);

  EXPECT_EQ(failed.error, "Не удалось записать вашу версию: " + std::string(std::strerror(EFBIG)));
  // Compared inside EXPECT_TRUE so a failure does not print megabytes of text.
  EXPECT_TRUE(read_all(docs / "big.bin") == "server") << "the file holds what it held";
  EXPECT_TRUE(read_all(docs / "mine of big.bin") == mine) << "the copy holds what it held";
  EXPECT_EQ(left_in_docs(), (std::vector<std::string>{"big.bin", "mine of big.bin"})) << "no temporary file left";
  EXPECT_EQ(records(), 1u);
  auto info = layer->get_placeholder_info(docs / "big.bin");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->in_sync_state, platform::CF_IN_SYNC_STATE_IN_SYNC);
}

// The free-space worker may have left an uploaded copy cloud-only: its bytes are fetched, never
// read from the sparse storage; and its deletion is put to the provider, which sends it to the
// service's trash.
TEST_F(ConflictResolve, ACloudOnlyCopyIsFetchedFirst) {
  const std::string mine = "my version, uploaded and then freed";
  connect(mine);
  const std::uint64_t id = conflict("a.txt", "server", mine);
  const fs::path copy = docs / "mine of a.txt";
  // Swaps the plain copy for a placeholder of the same name that has a size but no content. The
  // record holds the path, so it still points at the copy.
  fs::remove(copy);
  platform::PlaceholderCreateInfo entry;
  entry.relative_file_name = copy.filename().string();
  // Must match the text given to connect(), which the provider sends in one piece.
  entry.fs_metadata.file_size = static_cast<std::int64_t>(mine.size());
  entry.file_identity = R"({"d":"site","f":"docs","s":"mine of a.txt","i":2})";
  entry.flags = platform::CF_PLACEHOLDER_CREATE_FLAG_MARK_IN_SYNC;
  ASSERT_TRUE(layer->create_placeholders(docs, {&entry, 1}, platform::CF_CREATE_FLAG_NONE));

  auto resolved = call("conflict_resolve", {{"id", id}, {"action", "mine"}});
  ASSERT_TRUE(resolved.ok) << resolved.error;
  // Reading the copy without a fetch would give the zeros of a sparse file, not this text.
  EXPECT_EQ(read_all(docs / "a.txt"), mine);
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_EQ(deletes_agreed, 1) << "the copy's deletion went to the provider";
}

}  // namespace
}  // namespace vt::commands
