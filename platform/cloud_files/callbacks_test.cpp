/*
 * Plays both sides of the cloud files layer: a user's operation runs on the layer, and the test
 * takes the resulting callback from provider_ and answers it. Operations that block until the
 * answer run through std::async, so the test's thread is free to be the provider. The usual order
 * is to register and connect, create placeholders, start the operation, take the callback, answer
 * it and only then collect the future. Checks cover the callback's contents, the state before the
 * answer, and the files and placeholder state afterwards.
 */
#include <future>

#include "platform/cloud_files/test_provider.h"
#include "platform/cloud_files/user_hooks.h"

namespace vt::platform::testing {
namespace {

using CallbacksTest = CloudFilesTest;

// Repeats 'a' to 'w' with a period of 23, which does not divide the 4096-byte block size, so data
// written at a wrong block offset shows up. The byte at 8192, for example, is 'e', since 8192 % 23
// is 4, not the 'a' found at 0.
std::string pattern(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>('a' + i % 23);
  return data;
}

// Follows one file of 10000 bytes from placeholder to local data: one fetch callback for the whole
// range, two transfers, then a second read that needs no provider.
TEST_F(CallbacksTest, ReadWaitsForTheTransfersAndReturnsTheirBytes) {
  register_and_connect();
  const std::string data = pattern(10000);
  create_file(root_, "photo.jpg", static_cast<std::int64_t>(data.size()));
  UserHooks user(*layer_, *layer_);

  // The read blocks until its bytes have arrived, so it needs a thread of its own while this one
  // answers the fetch.
  auto read = std::async(std::launch::async, [&] { return user.open_and_read(root_ / "photo.jpg"); });
  auto fetch = provider_.next();
  ASSERT_TRUE(fetch);
  ASSERT_EQ(fetch->type, CF_CALLBACK_TYPE_FETCH_DATA);
  EXPECT_EQ(fetch->info.normalized_path, (root_ / "photo.jpg").string());
  EXPECT_EQ(fetch->info.file_size, 10000);
  EXPECT_EQ(fetch->info.file_identity, R"({"d":"site","f":"img","s":"a.png","i":7})");
  const auto& range = std::get<FetchDataParameters>(fetch->params);
  EXPECT_EQ(range.required_file_offset, 0);
  EXPECT_EQ(range.required_length, 10000);

  // 8192 bytes are two whole 4 KiB blocks. The remaining 1808 are not a whole block, but are
  // accepted because 8192 + 1808 = 10000 reaches the end of the file.
  ASSERT_TRUE(transfer(*fetch, 0, data.substr(0, 8192)));
  EXPECT_EQ(read.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout) << "half a file is not enough";
  ASSERT_TRUE(transfer(*fetch, 8192, data.substr(8192)));  // the last transfer ends at end of file
  auto got = read.get();
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, data);

  // Hydrated, still in sync, and read again without asking the provider.
  EXPECT_FALSE(listed(root_ / "photo.jpg")->file_attributes & FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS);
  EXPECT_EQ(layer_->get_placeholder_info(root_ / "photo.jpg")->in_sync_state, CF_IN_SYNC_STATE_IN_SYNC);
  // Bytes 100 to 109 come from the local copy; the empty wait on the next line shows that no
  // second fetch was sent.
  EXPECT_EQ(*user.read_range(root_ / "photo.jpg", 100, 10), data.substr(100, 10));
  EXPECT_FALSE(provider_.next(std::chrono::milliseconds(50)));
}

// One fetch stays open while wrong transfers are tried against it; the correct one at the end
// shows that the refusals did not use it up.
TEST_F(CallbacksTest, MisplacedTransfersAreRefusedAndWriteNothing) {
  register_and_connect();
  create_file(root_, "f.bin", 10000);
  auto read = std::async(std::launch::async, [&] { return layer_->read_file(root_ / "f.bin", 0, 10000); });
  auto fetch = provider_.next();
  ASSERT_TRUE(fetch);

  struct Case {
    const char* what;
    std::int64_t offset;
    std::size_t length;
    CF_TRANSFER_KEY transfer_key;
    CF_CONNECTION_KEY connection_key;
  };
  // With a file of 10000 bytes, 8192 + 4096 = 12288 runs over the end, and an offset of 12288
  // starts beyond it. The 1000-byte transfer starts on a boundary but stops short of both a whole
  // block and the end. The last two cases have a valid range, so only the changed key can cause
  // the refusal.
  const Case cases[] = {
      {"offset not on a 4 KiB boundary", 100, 4096, fetch->info.transfer_key, key_},
      {"short transfer before the end", 0, 1000, fetch->info.transfer_key, key_},
      {"past the end of the file", 8192, 4096, fetch->info.transfer_key, key_},
      {"beginning past the end", 12288, 4096, fetch->info.transfer_key, key_},
      {"unknown transfer key", 0, 4096, fetch->info.transfer_key + 1000, key_},
      {"unknown connection", 0, 4096, fetch->info.transfer_key, key_ + 1000},
  };
  for (const auto& c : cases) {
    const std::string data(c.length, 'x');
    // The operation is put together by hand so that a case can swap in its own connection or
    // transfer key.
    OperationInfo op{CF_OPERATION_TYPE_TRANSFER_DATA, c.connection_key, c.transfer_key, fetch->info.request_key};
    TransferDataParameters params{STATUS_SUCCESS, std::as_bytes(std::span(data.data(), data.size())), c.offset,
                                  static_cast<std::int64_t>(data.size())};
    EXPECT_EQ(code_of(layer_->execute(op, params)), hresult_from_win32(ERROR_CLOUD_FILE_INVALID_REQUEST)) << c.what;
  }
  // Still 10000 zero bytes: not one 'x' from the refused transfers reached the file.
  EXPECT_EQ(content(root_ / "f.bin"), std::string(10000, '\0'));
  ASSERT_TRUE(transfer(*fetch, 0, std::string(10000, 'y')));
  EXPECT_EQ(*read.get(), std::string(10000, 'y'));
  EXPECT_EQ(code_of(transfer(*fetch, 0, std::string(4096, 'z'))), hresult_from_win32(ERROR_CLOUD_FILE_INVALID_REQUEST))
      << "a finished fetch takes no more data";
}

// Covers two ways to get no data: a provider that answers with a failure status, and one that does
// not answer at all. The reader gets a different code for each.
TEST_F(CallbacksTest, FailedOrMissingDataFailsTheRead) {
  // The short time limit has to be in place before connecting; the unanswered read below then
  // gives up quickly.
  make_layer(std::chrono::milliseconds(200));
  register_and_connect();
  create_file(root_, "failed.bin", 100);
  create_file(root_, "silent.bin", 100);

  auto failed = std::async(std::launch::async, [&] { return layer_->read_file(root_ / "failed.bin", 0, 100); });
  auto fetch = provider_.next();
  ASSERT_TRUE(fetch);
  // A failure status carries no bytes, and it ends the waiting read at once instead of leaving it
  // to time out.
  ASSERT_TRUE(transfer(*fetch, 0, "", STATUS_UNSUCCESSFUL));
  EXPECT_EQ(code_of(failed.get()), hresult_from_win32(ERROR_CLOUD_FILE_UNSUCCESSFUL));

  // Runs on the test's own thread, since nobody is going to answer; the call comes back by itself
  // once the time limit is over.
  EXPECT_EQ(code_of(layer_->read_file(root_ / "silent.bin", 0, 100)),
            hresult_from_win32(ERROR_CLOUD_FILE_REQUEST_TIMEOUT));
  // The callback was still queued when the read gave up. Answering it now is refused, and the file
  // keeps its recall attribute, so the late bytes do not count as its content.
  auto late = provider_.next();
  ASSERT_TRUE(late);
  EXPECT_EQ(code_of(transfer(*late, 0, std::string(100, 'x'))), hresult_from_win32(ERROR_CLOUD_FILE_INVALID_REQUEST));
  EXPECT_TRUE(listed(root_ / "silent.bin")->file_attributes & FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS);
}

TEST_F(CallbacksTest, AfterDisconnectNoCallbackComes) {
  register_and_connect();
  create_file(root_, "a.bin", 100);
  ASSERT_TRUE(layer_->disconnect_sync_root(key_));
  // Without a connection there is nobody to ask, so the read fails with a code of its own rather
  // than the time-out's.
  EXPECT_EQ(code_of(layer_->read_file(root_ / "a.bin", 0, 100)), hresult_from_win32(ERROR_CLOUD_FILE_PROVIDER_NOT_RUNNING));
  // A move inside the root goes through without an acknowledgement once no provider is connected,
  // and the empty list of callbacks confirms that none was sent.
  ASSERT_TRUE(layer_->move_item(root_ / "a.bin", root_ / "b.bin"));
  EXPECT_TRUE(provider_.all().empty());
  // The key was used up by the first disconnect, so a second one is an invalid request.
  EXPECT_EQ(code_of(layer_->disconnect_sync_root(key_)), hresult_from_win32(ERROR_CLOUD_FILE_INVALID_REQUEST));
}

// The provider has the last word on a delete: its failure status keeps the file, its success
// status lets the delete go on.
TEST_F(CallbacksTest, DeleteWaitsForItsAcknowledgement) {
  register_and_connect();
  create_file(root_, "keep.txt", 10);
  create_file(root_, "drop.txt", 10);
  UserHooks user(*layer_, *layer_);

  struct Case {
    const char* name;
    NTSTATUS answer;
    bool removed;
  };
  for (const Case& c : {Case{"keep.txt", STATUS_UNSUCCESSFUL, false}, Case{"drop.txt", STATUS_SUCCESS, true}}) {
    auto deleted = std::async(std::launch::async, [&] { return user.delete_item(root_ / c.name); });
    auto notice = provider_.next();
    ASSERT_TRUE(notice);
    ASSERT_EQ(notice->type, CF_CALLBACK_TYPE_NOTIFY_DELETE);
    EXPECT_EQ(notice->info.normalized_path, (root_ / c.name).string());
    EXPECT_EQ(std::get<DeleteParameters>(notice->params).flags, 0u);
    // The delete must still be pending here, with the file in place, because the acknowledgement
    // is sent only below.
    EXPECT_EQ(deleted.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_TRUE(std::filesystem::exists(root_ / c.name)) << "nothing happens before the answer";
    ASSERT_TRUE(acknowledge(*notice, c.answer));
    EXPECT_EQ(bool(deleted.get()), c.removed) << c.name;
    EXPECT_EQ(std::filesystem::exists(root_ / c.name), !c.removed) << c.name;
  }
  EXPECT_TRUE(layer_->get_placeholder_info(root_ / "keep.txt")) << "a refused delete keeps the placeholder";
}

// Deletes the same tree twice, once in each order, and compares the sequence of notices. Besides
// the placeholders, the tree holds one plain file, which must disappear with the folder but cause
// no notice.
TEST_F(CallbacksTest, BothDeleteOrdersReportEveryPlaceholder) {
  register_and_connect();
  struct Case {
    DeleteOrder order;
    std::vector<std::string> reports;
  };
  // ChildrenFirst reports a folder after its contents, so "site/img" is last; FolderFirst reports
  // it before them, so "site/img" is first. Both give four notices.
  const Case cases[] = {
      {DeleteOrder::ChildrenFirst, {"site/img/a.png", "site/img/sub/b.png", "site/img/sub", "site/img"}},
      {DeleteOrder::FolderFirst, {"site/img", "site/img/a.png", "site/img/sub", "site/img/sub/b.png"}},
  };
  create_folder(root_, "site");
  for (const auto& c : cases) {
    // The previous round removed "img" with everything in it, so the tree is built anew; "site"
    // itself stays for both rounds.
    create_folder(root_ / "site", "img");
    create_file(root_ / "site" / "img", "a.png", 10);
    create_folder(root_ / "site" / "img", "sub");
    create_file(root_ / "site" / "img" / "sub", "b.png", 10);
    std::ofstream(root_ / "site" / "img" / "local.txt") << "never uploaded";

    auto deleted = std::async(std::launch::async, [&] { return layer_->delete_item(root_ / "site" / "img", c.order); });
    std::vector<std::string> reports;
    // Each notice is acknowledged before the next is awaited, since the delete waits for its
    // answers; collecting them first and answering later would stall it.
    while (reports.size() < c.reports.size()) {
      auto notice = provider_.next();
      ASSERT_TRUE(notice);
      ASSERT_EQ(notice->type, CF_CALLBACK_TYPE_NOTIFY_DELETE);
      const auto path = std::filesystem::path(notice->info.normalized_path);
      // Cuts the absolute path down to the form used in the table, such as "site/img/a.png".
      reports.push_back(path.lexically_relative(root_).string());
      const bool is_dir = std::get<DeleteParameters>(notice->params).flags & CF_CALLBACK_DELETE_FLAG_IS_DIRECTORY;
      EXPECT_EQ(is_dir, path.filename() == "img" || path.filename() == "sub") << path;
      ASSERT_TRUE(acknowledge(*notice, STATUS_SUCCESS));
    }
    ASSERT_TRUE(deleted.get());
    EXPECT_EQ(reports, c.reports);
    EXPECT_FALSE(std::filesystem::exists(root_ / "site" / "img"));
    EXPECT_FALSE(provider_.next(std::chrono::milliseconds(20))) << "plain files are not reported";
  }
}

TEST_F(CallbacksTest, RenameWaitsAndTheStateTravelsWithTheFile) {
  register_and_connect();
  create_folder(root_, "site");
  create_file(root_ / "site", "a.png", 10);
  UserHooks user(*layer_, *layer_);

  // The first rename is refused, which must leave the old name in place and not create the new
  // one.
  auto refused = std::async(std::launch::async, [&] { return user.rename(root_ / "site" / "a.png", root_ / "site" / "b.png"); });
  auto notice = provider_.next();
  ASSERT_TRUE(notice);
  ASSERT_EQ(notice->type, CF_CALLBACK_TYPE_NOTIFY_RENAME);
  const auto& params = std::get<RenameParameters>(notice->params);
  EXPECT_EQ(params.target_path, (root_ / "site" / "b.png").string());
  // Both flags are set because the old and the new path both lie in the sync root.
  EXPECT_EQ(params.flags, CF_CALLBACK_RENAME_FLAG_SOURCE_IN_SCOPE | CF_CALLBACK_RENAME_FLAG_TARGET_IN_SCOPE);
  ASSERT_TRUE(acknowledge(*notice, STATUS_UNSUCCESSFUL));
  EXPECT_EQ(code_of(refused.get()), hresult_from_win32(ERROR_CLOUD_FILE_UNSUCCESSFUL));
  EXPECT_TRUE(std::filesystem::exists(root_ / "site" / "a.png"));
  EXPECT_FALSE(std::filesystem::exists(root_ / "site" / "b.png"));

  // Renames the parent folder, so a.png moves without being named in the request; one
  // acknowledgement for the folder is enough.
  auto moved = std::async(std::launch::async, [&] { return user.rename(root_ / "site", root_ / "web"); });
  notice = provider_.next();
  ASSERT_TRUE(notice);
  EXPECT_TRUE(std::get<RenameParameters>(notice->params).flags & CF_CALLBACK_RENAME_FLAG_IS_DIRECTORY);
  ASSERT_TRUE(acknowledge(*notice, STATUS_SUCCESS));
  ASSERT_TRUE(moved.get());
  auto info = layer_->get_placeholder_info(root_ / "web" / "a.png");
  ASSERT_TRUE(info);
  // The identity still says "site" although the folder is now "web": a rename carries it along
  // unchanged.
  EXPECT_EQ(info->file_identity, R"({"d":"site","f":"img","s":"a.png","i":7})");
  EXPECT_EQ(info->in_sync_state, CF_IN_SYNC_STATE_IN_SYNC);
  // The recall attribute is still set, so the move did not need the file's data.
  EXPECT_TRUE(listed(root_ / "web" / "a.png")->file_attributes & FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS);
}

// Outside the root nobody could supply the bytes later, so the order is fixed: first the data is
// fetched, then the rename is announced, and the file moves once that is acknowledged.
TEST_F(CallbacksTest, MoveOutOfTheRootBringsTheDataAndSaysSo) {
  register_and_connect();
  create_file(root_, "doc.txt", 5);
  auto moved = std::async(std::launch::async, [&] { return layer_->move_item(root_ / "doc.txt", temp_.path() / "doc.txt"); });

  auto fetch = provider_.next();
  ASSERT_TRUE(fetch);
  ASSERT_EQ(fetch->type, CF_CALLBACK_TYPE_FETCH_DATA);
  ASSERT_TRUE(transfer(*fetch, 0, "hello"));
  auto notice = provider_.next();
  ASSERT_TRUE(notice);
  ASSERT_EQ(notice->type, CF_CALLBACK_TYPE_NOTIFY_RENAME);
  // The target flag is absent, which is how the provider can tell that the file leaves the root.
  EXPECT_EQ(std::get<RenameParameters>(notice->params).flags, CF_CALLBACK_RENAME_FLAG_SOURCE_IN_SCOPE);
  ASSERT_TRUE(acknowledge(*notice, STATUS_SUCCESS));
  ASSERT_TRUE(moved.get());
  EXPECT_EQ(content(temp_.path() / "doc.txt"), "hello");
  EXPECT_FALSE(std::filesystem::exists(root_ / "doc.txt"));
}

// Two acknowledgements that are each wrong in one respect are refused, and the delete goes on
// waiting for the right one.
TEST_F(CallbacksTest, AcknowledgementsAreCheckedAndCountOnce) {
  register_and_connect();
  create_file(root_, "a.txt", 10);
  auto deleted = std::async(std::launch::async, [&] { return layer_->delete_item(root_ / "a.txt", DeleteOrder::ChildrenFirst); });
  auto notice = provider_.next();
  ASSERT_TRUE(notice);
  // Both keys match the pending delete, but the operation acknowledges a rename.
  OperationInfo wrong_type{CF_OPERATION_TYPE_ACK_RENAME, key_, notice->info.transfer_key, notice->info.request_key};
  EXPECT_EQ(code_of(layer_->execute(wrong_type, AckParameters{STATUS_SUCCESS})),
            hresult_from_win32(ERROR_CLOUD_FILE_INVALID_REQUEST));
  // Here the type is right and the request key is not, so the transfer key alone does not identify
  // the request.
  OperationInfo wrong_request{CF_OPERATION_TYPE_ACK_DELETE, key_, notice->info.transfer_key, notice->info.request_key + 99};
  EXPECT_EQ(code_of(layer_->execute(wrong_request, AckParameters{STATUS_SUCCESS})),
            hresult_from_win32(ERROR_CLOUD_FILE_INVALID_REQUEST));
  ASSERT_TRUE(acknowledge(*notice, STATUS_SUCCESS));
  ASSERT_TRUE(deleted.get());
  // The same answer that was accepted a moment ago is refused now, because its request is
  // finished.
  EXPECT_EQ(code_of(acknowledge(*notice, STATUS_SUCCESS)), hresult_from_win32(ERROR_CLOUD_FILE_INVALID_REQUEST));
}

}  // namespace
}  // namespace vt::platform::testing
