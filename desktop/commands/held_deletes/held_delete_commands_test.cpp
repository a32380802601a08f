/*
 * Puts the two answers to held deletions through the page's command call and checks what they
 * leave in the held list, the file index, the engine flags, the log and the trash requests. SetUp
 * starts a development service and signs in to it, so the requests can be read back from there.
 * Confirming finishes on a worker thread, so its effects are polled with `eventually`, while what
 * the command does before it returns is checked at once. The held list, index and session outlive
 * a test, which is why both SetUp and TearDown empty the list and the index.
 */
#include "desktop/commands/held_deletes/held_delete_commands.h"

#include <gtest/gtest.h>

#include "desktop/commands/dispatcher/commands_test_fixture.h"
#include "desktop/sync/mirror/delete_guard.h"
#include "desktop/sync/mirror/local_threads.h"
#include "desktop/sync/session/session.h"
#include "desktop/sync/tables/engine_flags.h"
#include "desktop/sync/tables/file_index.h"
#include "desktop/sync/tables/local_helpers.h"
#include "devservice/service.h"

namespace vt::commands {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The page's answer to held deletions, through the dispatcher, with the trash request going to
// the development service.
class HeldDeletes : public testing::CommandsTest {
 protected:
  void SetUp() override {
    auto started = devservice::DevService::start(devservice::Options{temp.path() / "service"});
    ASSERT_TRUE(started) << started.error().message;
    service_ = std::move(*started);
    auto key = service_->state().issue_key("demo", "Test", devservice::KeyKind::Plain);
    ASSERT_TRUE(key);
    // The session's base address is what directs the engine's trash request to the service started
    // above.
    sync::set_session({service_->api_base(), *key});
    (void)sync::held_deletes_take();
    sync::file_index_clear();
    // The engine keeps pointers into this fixture from here on, so TearDown has to take them back
    // before the fixture is destroyed.
    sync::set_local_time(&clock, &sleeper_);
  }
  void TearDown() override {
    // A test that expects a trash request waits until one has arrived; with `expect_trash_` false
    // the condition holds on the first try.
    ASSERT_TRUE(eventually([this] { return !trash_requests().empty() || !expect_trash_; }));
    // Worker threads must end before the time source, the session and the index are taken away
    // beneath them.
    ASSERT_TRUE(sync::wait_local_threads(std::chrono::seconds(20)));
    sync::set_local_time(nullptr, nullptr);
    sync::clear_session();
    (void)sync::held_deletes_take();
    sync::file_index_clear();
  }
  // Polls against the real steady clock, not the fixture's fake one. The last call after the
  // deadline still counts a condition that came true during the final sleep.
  static bool eventually(const std::function<bool()>& reached) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (reached()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return reached();
  }
  // Matches method and path exactly, so listing the trash or restoring from it is not counted as a
  // deletion.
  std::vector<devservice::LoggedRequest> trash_requests() {
    std::vector<devservice::LoggedRequest> out;
    for (auto& r : service_->control().requests())
      if (r.method == "POST" && r.path == "/trash") out.push_back(r);
    return out;
  }
  // Three held files and a folder record, as the guard leaves a held folder deletion.
  void hold_three() {
    std::vector<sync::PendingDelete> held;
    for (int i = 0; i < 3; ++i) {
      const fs::path path = temp.path() / "Sync" / "demo-site" / "gone" / ("f" + std::to_string(i));
      // Index ids are 1 to 3 for f0 to f2; the paths equal those of the held records, which is how
      // a restore finds the entries.
      sync::file_index_put(i + 1, sync::FileEntry{path, "demo-site", "gone", "f" + std::to_string(i), {}, {}, 1});
      held.push_back({path, "demo-site/gone/f" + std::to_string(i), sync::Target{"demo-site", "gone", "f" + std::to_string(i)}, {}});
    }
    // The folder record has no place, so the commands answer 3 for these four records.
    held.push_back({temp.path() / "Sync" / "demo-site" / "gone", "demo-site/gone", std::nullopt,
                    std::vector<std::string>{"demo-site", "gone"}});
    sync::held_deletes_append(held);
  }

  FakeSleeper sleeper_{clock};
  std::unique_ptr<devservice::DevService> service_;
  // Set at the start of a test, so that TearDown waits for the request even when a check fails
  // early.
  bool expect_trash_ = false;
};

TEST_F(HeldDeletes, NothingHeldAnswersZeroAndOnlyRefreshesTheTray) {
  for (const char* command : {"confirm_delete", "restore_deleted"}) {
    auto reply = call(command);
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.value, 0) << command;
  }
  // One refresh for each of the two commands: the tray is refreshed even when the held list was
  // empty.
  EXPECT_EQ(record.tray_refreshes, 2);
  EXPECT_TRUE(core::log_entries().empty());
  EXPECT_TRUE(trash_requests().empty());
}

TEST_F(HeldDeletes, ConfirmingSendsTheWholeHeldListToTheTrash) {
  expect_trash_ = true;
  service_->control().add_rule({.method = "POST", .path = "/trash", .body = R"({"trashed":[],"failed":[]})"});
  hold_three();
  auto reply = call("confirm_delete");
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.value, 3);
  // No polling is needed: the command takes the list before it starts the worker thread.
  EXPECT_EQ(sync::held_deletes_summary().files, 0u);
  EXPECT_EQ(record.tray_refreshes, 1);
  ASSERT_TRUE(eventually([this] { return !trash_requests().empty(); }));
  const json urls = json::parse(trash_requests().front().body)["urls"];
  // Four records give three addresses, because the folder record names no file to trash.
  ASSERT_EQ(urls.size(), 3u);
  EXPECT_EQ(urls[2], std::string(build::kCdnBase) + "/demo-site/gone/f2");
  // The command itself leaves the index alone; the entries go on the worker thread, some time
  // after the request.
  EXPECT_TRUE(eventually([] { return sync::file_index_size() == 0; }));
  EXPECT_EQ(log_texts().back(), "info Удаление подтверждено, файлов: 3");
}

TEST_F(HeldDeletes, RestoringForgetsTheFilesSoTheNextListingBringsThemBack) {
  hold_three();
  // A file beside the held folder: of the four index entries only this one may survive, since a
  // restore removes just what lies under the held paths.
  sync::file_index_put(9, sync::FileEntry{temp.path() / "Sync" / "demo-site" / "kept", "demo-site", "", "kept", {}, {}, 1});
  auto reply = call("restore_deleted");
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.value, 3);
  EXPECT_EQ(sync::held_deletes_summary().files, 0u);
  EXPECT_EQ(sync::file_index_size(), 1u);
  EXPECT_TRUE(sync::file_index_get(9));
  EXPECT_TRUE(sync::CURSOR_RESET.load());
  EXPECT_TRUE(sync::WAKE.load());
  EXPECT_EQ(log_texts(), std::vector<std::string>{"ok Удаление на CDN отменено, файлы возвращаются в папку: 3"});
  EXPECT_EQ(record.tray_refreshes, 1);
  EXPECT_TRUE(trash_requests().empty());
}

TEST_F(HeldDeletes, FilesBroughtBackAreDeletedLikeAnyOtherAfterwards) {
  expect_trash_ = true;
  const std::uint32_t limit = sync::DELETE_GUARD_LIMIT.load();
  // With a limit of 2, the three deletions below are held, while the single one at the end passes.
  sync::DELETE_GUARD_LIMIT.store(2);
  std::vector<sync::PendingDelete> removed;
  for (int i = 0; i < 3; ++i) {
    const std::string name = "f" + std::to_string(i);
    const fs::path path = temp.path() / "Sync" / "demo-site" / "gone" / name;
    sync::file_index_put(i + 1, sync::FileEntry{path, "demo-site", "gone", name, {}, {}, 1});
    removed.push_back({path, "demo-site/gone/" + name, sync::Target{"demo-site", "gone", name}, {}});
  }
  sync::queue_pending_deletes(removed);  // one `rm` of three files: more than the guard lets through
  ASSERT_TRUE(eventually([] { return sync::held_deletes_summary().files == 3; }));
  ASSERT_TRUE(call("restore_deleted").ok);
  // The listing brings the file back, and the user deletes it again a moment later.
  sync::file_index_put(1, sync::FileEntry{removed[0].path, "demo-site", "gone", "f0", {}, {}, 1});
  // This path was already queued once. If the restore had left its mark in place, this notice
  // would be ignored and no request would follow.
  sync::on_notify_delete(sync::CloudNotice{removed[0].path.string(), "", std::nullopt});
  ASSERT_TRUE(eventually([this] { return !trash_requests().empty(); }));
  const json urls = json::parse(trash_requests().front().body)["urls"];
  EXPECT_EQ(urls, json::array({std::string(build::kCdnBase) + "/demo-site/gone/f0"}));
  EXPECT_EQ(sync::held_deletes_summary().files, 0u);
  // The limit is shared by the whole process, so the value read at the start is put back.
  sync::DELETE_GUARD_LIMIT.store(limit);
}

}  // namespace
}  // namespace vt::commands
