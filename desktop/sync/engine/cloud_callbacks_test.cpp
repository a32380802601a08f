/*
 * Drives file actions on a test sync folder and checks what the cloud callbacks pass on and how
 * the layer is answered. SetUp installs the engine's handlers and connects the folder with
 * cloud_callback_table, so a read, move or delete goes through a callback, a handler thread and
 * the step in EngineParts. record_steps fills those steps with versions that note the request and
 * answer it; a test that skips it sees the fallback answers. Handler threads share the fixture's
 * lists under mutex_.
 */
#include "desktop/sync/engine/cloud_callbacks.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

#include "desktop/sync/engine_parts/engine_testing.h"
#include "desktop/sync/tables/local_helpers.h"
#include "platform/cloud_files/cf_errors.h"

namespace vt::sync {
namespace {

// A connected sync folder whose callbacks reach the engine's handlers, with the engine's steps
// recorded. Reads and deletes wait up to ten minutes for an answer, so an answer that never
// comes shows as a hung test, never as a pass.
class Callbacks : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    make_layer(std::chrono::minutes(10));
    (void)install_cloud_handlers(engine_cloud_handlers());
    std::filesystem::create_directories(sync_folder_);
    platform::SyncRootInfo info;
    info.id = "callbacks-test";
    info.path = sync_folder_.string();
    info.hydration_policy = platform::StorageProviderHydrationPolicy::Full;
    ASSERT_TRUE(layer_->register_sync_root(info));
    auto key = layer_->connect_sync_root(sync_folder_, cloud_callback_table(*layer_),
                                         platform::CF_CONNECT_FLAG_REQUIRE_FULL_FILE_PATH);
    ASSERT_TRUE(key);
  }
  void TearDown() override {
    // The starter is shared by the whole process, so one replaced by a test must not reach the
    // next test.
    set_handler_thread_starter(nullptr);
    // A step answers the layer before its thread ends, so the test body can finish first. The wait
    // keeps the fixture in place until no handler thread uses it.
    ASSERT_TRUE(eventually([] { return running_handler_threads() == 0; }));
    EngineTest::TearDown();
  }

  // accept_renames is the answer the rename step gives the layer; false makes the move fail. Each
  // step notes its request before it answers, so once a file action has returned, its record is in
  // the list.
  void record_steps(bool accept_renames = true) {
    with_parts([this, accept_renames](EngineParts& parts) {
      parts.fetch = [this](FetchRequest request) {
        {
          std::lock_guard lock(mutex_);
          fetches_.push_back(request);
        }
        // Sends exactly the range asked for: a request for 5000 bytes from offset 0 gets 5000
        // times 'x'.
        const std::string data(static_cast<size_t>(request.required_length), 'x');
        platform::OperationInfo info{platform::CF_OPERATION_TYPE_TRANSFER_DATA, request.connection_key,
                                     request.transfer_key, request.request_key};
        (void)layer_->execute(info, platform::TransferDataParameters{platform::STATUS_SUCCESS,
                                                                     std::as_bytes(std::span(data.data(), data.size())),
                                                                     request.required_offset, request.required_length});
      };
      parts.on_delete = [this](CloudNotice notice) {
        {
          std::lock_guard lock(mutex_);
          notices_.push_back(notice);
        }
        (void)ack_cloud_operation(*layer_, notice, true);
      };
      parts.on_rename = [this, accept_renames](CloudNotice notice) {
        {
          // A unique_lock, because the wait below has to release the mutex; otherwise the second
          // rename could not add its notice.
          std::unique_lock lock(mutex_);
          notices_.push_back(notice);
          // The first rename finds one notice and waits; the second makes it two and wakes the
          // first, and both go on.
          changed_.notify_all();
          // Held until a second rename is here too: each runs on a thread of its own.
          if (hold_renames_) changed_.wait(lock, [this] { return notices_.size() >= 2; });
        }
        (void)ack_cloud_operation(*layer_, notice, accept_renames);
      };
    });
  }
  // Returns a copy, so a test can look through it without the lock while handlers still run.
  std::vector<CloudNotice> notices() {
    std::lock_guard lock(mutex_);
    return notices_;
  }
  Result<std::string> read(const std::filesystem::path& path, std::int64_t size) {
    return layer_->read_file(path, 0, size);
  }
  static platform::HRESULT code_of(const Failure& failure) { return platform::hresult_of(failure); }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<FetchRequest> fetches_;
  std::vector<CloudNotice> notices_;
  // Set by a test before its renames start, since the handler threads read it.
  bool hold_renames_ = false;
};

TEST_F(Callbacks, AFetchIsCopiedOutAndAnsweredByItsHandler) {
  record_steps();
  const std::string blob = identity_blob({"site", "img", "a.png"}, 7);
  placeholder(sync_folder_, "a.png", 5000, blob);
  placeholder(sync_folder_, "bare.png", 10, "");

  auto data = read(sync_folder_ / "a.png", 5000);
  ASSERT_TRUE(data) << data.error().message;
  EXPECT_EQ(*data, std::string(5000, 'x'));
  ASSERT_TRUE(read(sync_folder_ / "bare.png", 10));

  std::lock_guard lock(mutex_);
  // The reads run one after the other, so the order of the two records is fixed. The whole 5000
  // bytes came as one fetch.
  ASSERT_EQ(fetches_.size(), 2u);
  const FetchRequest& fetch = fetches_[0];
  EXPECT_EQ(fetch.path, (sync_folder_ / "a.png").string());
  EXPECT_EQ(fetch.identity, blob);
  EXPECT_NE(fetch.connection_key, 0);
  EXPECT_NE(fetch.transfer_key, 0);
  EXPECT_NE(fetch.request_key, 0);
  EXPECT_EQ(fetch.required_offset, 0);
  EXPECT_EQ(fetch.required_length, 5000);
  EXPECT_EQ(fetch.file_size, 5000);
  EXPECT_EQ(fetches_[1].identity, "");  // a placeholder without a blob still makes a record
}

TEST_F(Callbacks, DeleteAndRenameNoticesCarryTheirPathsAndFlags) {
  record_steps();
  std::filesystem::create_directories(sync_folder_ / "site");
  placeholder(sync_folder_ / "site", "a.png", 1, identity_blob({"site", "", "a.png"}, 1));
  placeholder(sync_folder_ / "site", "b.png", 1, identity_blob({"site", "", "b.png"}, 2));
  placeholder(sync_folder_ / "site", "dir", 0, "dir:dir", true);
  placeholder(sync_folder_ / "site", "gone", 0, "dir:gone", true);

  // Each move or delete returns after its answer, so the notices stand in the order of these
  // calls: three moves, then two deletes.
  ASSERT_TRUE(layer_->move_item(sync_folder_ / "site" / "a.png", sync_folder_ / "site" / "c.png"));
  ASSERT_TRUE(layer_->move_item(sync_folder_ / "site" / "dir", sync_folder_ / "site" / "dir2"));
  ASSERT_TRUE(layer_->move_item(sync_folder_ / "site" / "b.png", temp_.path() / "b.png"));
  ASSERT_TRUE(layer_->delete_item(sync_folder_ / "site" / "c.png", platform::DeleteOrder::ChildrenFirst));
  ASSERT_TRUE(layer_->delete_item(sync_folder_ / "site" / "gone", platform::DeleteOrder::ChildrenFirst));

  auto got = notices();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].path, (sync_folder_ / "site" / "a.png").string());
  EXPECT_EQ(got[0].target, (sync_folder_ / "site" / "c.png").string());
  EXPECT_EQ(got[0].identity, identity_blob({"site", "", "a.png"}, 1));
  EXPECT_TRUE(got[0].target_in_scope);
  EXPECT_FALSE(got[0].is_directory);
  EXPECT_TRUE(got[1].is_directory);
  EXPECT_TRUE(got[1].target_in_scope);
  EXPECT_EQ(got[2].target, (temp_.path() / "b.png").string());
  // The target lies outside the sync folder: the notice still names it in full but marks it as out
  // of scope.
  EXPECT_FALSE(got[2].target_in_scope);
  EXPECT_EQ(got[3].path, (sync_folder_ / "site" / "c.png").string());
  // A delete has no target at all, which is how its notice differs from that of a rename.
  EXPECT_FALSE(got[3].target);
  EXPECT_FALSE(got[3].is_directory);
  EXPECT_FALSE(got[3].target_in_scope);
  EXPECT_TRUE(got[4].is_directory);
  EXPECT_FALSE(std::filesystem::exists(sync_folder_ / "site" / "c.png"));
}

TEST_F(Callbacks, TwoRenamesAreHandledAtOnce) {
  hold_renames_ = true;
  record_steps();
  placeholder(sync_folder_, "a.png", 1, identity_blob({"d", "", "a.png"}, 1));
  placeholder(sync_folder_, "b.png", 1, identity_blob({"d", "", "b.png"}, 2));
  // Each move blocks until it is answered, so both need a thread here. If handlers ran one at a
  // time, the first would wait for a second notice that could not arrive.
  auto first = std::async(std::launch::async, [&] { return layer_->move_item(sync_folder_ / "a.png", sync_folder_ / "a2.png"); });
  auto second = std::async(std::launch::async, [&] { return layer_->move_item(sync_folder_ / "b.png", sync_folder_ / "b2.png"); });
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  EXPECT_EQ(notices().size(), 2u);
}

TEST_F(Callbacks, ARefusedRenameLeavesTheFileWhereItWas) {
  record_steps(/*accept_renames=*/false);
  placeholder(sync_folder_, "a.png", 1, identity_blob({"d", "", "a.png"}, 1));
  // The step answers with false, so the layer gives up the move and nothing appears under the new
  // name.
  EXPECT_FALSE(layer_->move_item(sync_folder_ / "a.png", sync_folder_ / "z.png"));
  EXPECT_TRUE(std::filesystem::exists(sync_folder_ / "a.png"));
  EXPECT_FALSE(std::filesystem::exists(sync_folder_ / "z.png"));
}

TEST_F(Callbacks, UnfilledStepsAnswerAtOnceAndSaySo) {
  // There is no record_steps here, so the installed handlers find empty steps and use their
  // fallback: the fetch fails, while the rename and the delete go ahead.
  placeholder(sync_folder_, "a.png", 100, identity_blob({"d", "", "a.png"}, 1));
  placeholder(sync_folder_, "b.png", 1, identity_blob({"d", "", "b.png"}, 2));
  placeholder(sync_folder_, "c.png", 1, identity_blob({"d", "", "c.png"}, 3));

  auto fetched = read(sync_folder_ / "a.png", 100);
  ASSERT_FALSE(fetched);
  EXPECT_EQ(code_of(fetched.error()), platform::hresult_from_win32(platform::ERROR_CLOUD_FILE_UNSUCCESSFUL));
  EXPECT_TRUE(layer_->move_item(sync_folder_ / "b.png", sync_folder_ / "b2.png"));
  EXPECT_TRUE(layer_->delete_item(sync_folder_ / "c.png", platform::DeleteOrder::ChildrenFirst));
  EXPECT_FALSE(std::filesystem::exists(sync_folder_ / "c.png"));
  ASSERT_TRUE(eventually([] { return running_handler_threads() == 0; }));
  // The texts come newest first: the read was the first action and its line stands last.
  EXPECT_EQ(log_texts("error"), (std::vector<std::string>{"Не встроено: удаление на сервере",
                                                          "Не встроено: переименование на сервере",
                                                          "Не встроено: загрузка файла при открытии"}));
}

TEST_F(Callbacks, AHandlerThreadThatCannotStartNeverLeavesTheLayerWaiting) {
  record_steps();
  // Reports failure without running the body, as a failed start must, so the recorded steps are
  // not reached.
  set_handler_thread_starter([](std::function<void()>) { return false; });
  placeholder(sync_folder_, "a.png", 100, identity_blob({"d", "", "a.png"}, 1));
  placeholder(sync_folder_, "b.png", 1, identity_blob({"d", "", "b.png"}, 2));
  placeholder(sync_folder_, "c.png", 1, identity_blob({"d", "", "c.png"}, 3));

  auto fetched = read(sync_folder_ / "a.png", 100);
  ASSERT_FALSE(fetched);
  EXPECT_EQ(code_of(fetched.error()), platform::hresult_from_win32(platform::ERROR_CLOUD_FILE_UNSUCCESSFUL));
  // A rename nobody can carry to the service is refused; a deletion always goes ahead.
  EXPECT_FALSE(layer_->move_item(sync_folder_ / "b.png", sync_folder_ / "b2.png"));
  EXPECT_TRUE(std::filesystem::exists(sync_folder_ / "b.png"));
  EXPECT_TRUE(layer_->delete_item(sync_folder_ / "c.png", platform::DeleteOrder::ChildrenFirst));
  EXPECT_TRUE(notices().empty());
  // The count went up for each of the three tries and was taken back when the start failed, so
  // nothing is left over for TearDown to wait on.
  EXPECT_EQ(running_handler_threads(), 0u);
  EXPECT_EQ(log_texts("error").size(), 3u);
}

}  // namespace
}  // namespace vt::sync
