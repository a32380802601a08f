// Faults of the layer that cost the user data or showed zeros as content, each with its fixture.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include "base/fake_clock.h"
#include "platform/cloud_files/local_cloud_files.h"
#include "platform/cloud_files/test_provider.h"
#include "platform/cloud_files/user_hooks.h"

namespace vt::platform::testing {
namespace {

using LayerFaultsTest = CloudFilesTest;

void write_at(const std::filesystem::path& path, std::int64_t offset, const std::string& data) {
  int fd = ::open(path.c_str(), O_WRONLY);  // as root the 0000 of a cloud-only file does not stop us
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::pwrite(fd, data.data(), data.size(), offset), static_cast<ssize_t>(data.size()));
  ::close(fd);
}

// While the disk is full the layer still answers from its records: what a look finds but cannot
// write down (here a program's change) is found again at the next look, and the look, which
// the mount's extended attributes and listings make, answers all the same.
TEST_F(LayerFaultsTest, LooksAnswerFromTheRecordsWhileTheDiskIsFull) {
  register_and_connect();
  create_file(root_, "notes.txt", 4096);
  ASSERT_TRUE(layer_->get_placeholder_info(root_ / "notes.txt"));
  write_at(root_ / "notes.txt", 0, "USER");

  // No file of this process may grow from here on, the store's journal included.
  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit full = before;
  full.rlim_cur = 1;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
  auto info = layer_->get_placeholder_info(root_ / "notes.txt");
  auto attributes = layer_->get_file_attributes(root_ / "notes.txt");
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_TRUE(info) << info.error().message;
  EXPECT_EQ(info->in_sync_state, CF_IN_SYNC_STATE_NOT_IN_SYNC);
  ASSERT_TRUE(attributes) << attributes.error().message;
  // With room again, the change is recorded for good.
  auto again = layer_->get_placeholder_info(root_ / "notes.txt");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->in_sync_state, CF_IN_SYNC_STATE_NOT_IN_SYNC);
}

// The time-out of a read counts from the last data that arrived, not from the start of a
// large download.
TEST_F(LayerFaultsTest, AFetchThatKeepsBringingDataIsNeverCutOff) {
  FakeClock clock;
  make_layer(std::chrono::milliseconds(300), &clock);
  register_and_connect();
  create_file(root_, "big.bin", 4 * 4096);
  create_file(root_, "stalled.bin", 4096);

  auto read = std::async(std::launch::async, [&] { return layer_->read_file(root_ / "big.bin", 0, 4 * 4096); });
  auto fetch = provider_.next();
  ASSERT_TRUE(fetch);
  for (int chunk = 0; chunk < 4; ++chunk) {
    clock.advance(std::chrono::milliseconds(200));  // 800 ms in all, never 300 ms without data
    ASSERT_TRUE(transfer(*fetch, chunk * 4096, std::string(4096, static_cast<char>('a' + chunk))));
  }
  auto got = read.get();
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->substr(3 * 4096, 3), "ddd");

  auto stalled = std::async(std::launch::async, [&] { return layer_->read_file(root_ / "stalled.bin", 0, 4096); });
  ASSERT_TRUE(provider_.next());
  clock.advance(std::chrono::milliseconds(400));
  EXPECT_EQ(code_of(stalled.get()), hresult_from_win32(ERROR_CLOUD_FILE_REQUEST_TIMEOUT));
}

// A program that writes into a cloud-only file must not turn its holes into content: the
// file stays cloud-only and out of sync, and the fetch fills only what is missing.
TEST_F(LayerFaultsTest, AWriteIntoACloudOnlyFileKeepsItsHolesMissing) {
  register_and_connect();
  create_file(root_, "notes.txt", 3 * 4096);
  const std::uint64_t version = layer_->get_sync_state(root_ / "notes.txt")->content_version;
  write_at(root_ / "notes.txt", 4096, "USER");

  EXPECT_EQ(layer_->get_placeholder_info(root_ / "notes.txt")->in_sync_state, CF_IN_SYNC_STATE_NOT_IN_SYNC);
  EXPECT_GT(layer_->get_sync_state(root_ / "notes.txt")->content_version, version);
  EXPECT_TRUE(listed(root_ / "notes.txt")->file_attributes & FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS)
      << "its holes are still missing, not zeros of the user's";

  auto read = std::async(std::launch::async, [&] { return layer_->read_file(root_ / "notes.txt", 0, 3 * 4096); });
  auto fetch = provider_.next();
  ASSERT_TRUE(fetch);
  ASSERT_TRUE(transfer(*fetch, 0, std::string(3 * 4096, 'c')));
  auto got = read.get();
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->substr(0, 4096), std::string(4096, 'c'));
  EXPECT_EQ(got->substr(4096, 4), "USER");
  EXPECT_EQ(got->substr(2 * 4096), std::string(4096, 'c'));
  EXPECT_FALSE(listed(root_ / "notes.txt")->file_attributes & FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS);
}

// Data that arrives after a program replaced the file never lands over the program's bytes.
TEST_F(LayerFaultsTest, AFetchNeverWritesOverAChangeMadeWhileItRan) {
  register_and_connect();
  create_file(root_, "a.txt", 4096);
  auto read = std::async(std::launch::async, [&] { return layer_->read_file(root_ / "a.txt", 0, 4096); });
  auto fetch = provider_.next();
  ASSERT_TRUE(fetch);
  std::ofstream(root_ / "a.txt", std::ios::trunc) << "the user's own text";

  EXPECT_EQ(code_of(transfer(*fetch, 0, std::string(4096, 'x'))), hresult_from_win32(ERROR_CLOUD_FILE_REQUEST_ABORTED));
  EXPECT_EQ(content(root_ / "a.txt"), "the user's own text");
  EXPECT_EQ(layer_->get_placeholder_info(root_ / "a.txt")->in_sync_state, CF_IN_SYNC_STATE_NOT_IN_SYNC);
  (void)read.get();
}

// Cloud-only files stay what they are in listings when nobody could fetch them any more.
TEST_F(LayerFaultsTest, CloudOnlyFilesNeverListAsPlainFiles) {
  register_and_connect();
  create_file(root_, "remote.bin", 100);
  struct stat st;
  ASSERT_EQ(::stat((root_ / "remote.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0u) << "unreadable to other programs in the folder itself";

  ASSERT_TRUE(layer_->disconnect_sync_root(key_));
  ASSERT_TRUE(layer_->unregister_sync_root(root_info().id));
  for (int process = 0; process < 2; ++process) {
    auto entry = listed(root_ / "remote.bin");
    ASSERT_TRUE(entry) << process;
    EXPECT_TRUE(entry->file_attributes & FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS) << process;
    make_layer();  // and so it stays for the next process
  }

  ASSERT_TRUE(layer_->register_sync_root(root_info()));
  layer_.reset();
  for (const auto& item : std::filesystem::directory_iterator(temp_.path() / "state" / "placeholders"))
    if (item.path().extension() == ".json") std::ofstream(item.path(), std::ios::trunc) << "{broken";
  make_layer();
  EXPECT_EQ(code_of(layer_->list_directory(root_)), hresult_from_win32(ERROR_CLOUD_FILE_METADATA_CORRUPT));
}

// A cloud-only file that another program moves within the folder takes its record along, and
// the provider hears of the move afterwards; refusing it puts the file back.
TEST_F(LayerFaultsTest, AMoveByAnotherProgramKeepsThePlaceholder) {
  register_and_connect();
  create_folder(root_, "site");
  create_file(root_, "a.png", 100);
  ASSERT_TRUE(layer_->list_directory(root_));
  std::filesystem::rename(root_ / "a.png", root_ / "site" / "b.png");

  auto listed_root = layer_->list_directory(root_);  // notices a.png is gone, keeps its record
  ASSERT_TRUE(listed_root);
  auto moved = listed(root_ / "site" / "b.png");
  ASSERT_TRUE(moved);
  EXPECT_TRUE(moved->file_attributes & FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS);
  EXPECT_EQ(layer_->get_placeholder_info(root_ / "site" / "b.png")->file_identity,
            R"({"d":"site","f":"img","s":"a.png","i":7})");

  auto notice = provider_.next();
  ASSERT_TRUE(notice);
  ASSERT_EQ(notice->type, CF_CALLBACK_TYPE_NOTIFY_RENAME);
  EXPECT_EQ(notice->info.normalized_path, (root_ / "a.png").string());
  EXPECT_EQ(std::get<RenameParameters>(notice->params).target_path, (root_ / "site" / "b.png").string());
  ASSERT_TRUE(acknowledge(*notice, STATUS_UNSUCCESSFUL));
  EXPECT_TRUE(std::filesystem::exists(root_ / "a.png"));
  EXPECT_FALSE(std::filesystem::exists(root_ / "site" / "b.png"));
  EXPECT_TRUE(layer_->get_placeholder_info(root_ / "a.png"));
}

// Freeing space checks every holder of the file, not only the layer's own handles: a reader
// or a mapping elsewhere would otherwise see its data turn into holes.
TEST_F(LayerFaultsTest, DehydrationWaitsForEveryHolder) {
  ASSERT_TRUE(layer_->register_sync_root(root_info()));
  const auto path = root_ / "held.bin";
  std::ofstream(path) << std::string(8192, 'd');
  ASSERT_TRUE(layer_->convert_to_placeholder(path, std::string("id"), CF_CONVERT_FLAG_MARK_IN_SYNC));
  const auto dehydrate = [&] {
    return layer_->update_placeholder(path, std::nullopt, std::nullopt,
                                      CF_UPDATE_FLAG_VERIFY_IN_SYNC | CF_UPDATE_FLAG_DEHYDRATE);
  };

  int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(code_of(dehydrate()), hresult_from_win32(ERROR_CLOUD_FILE_IN_USE)) << "an open reader";
  void* mapped = ::mmap(nullptr, 8192, PROT_READ, MAP_SHARED, fd, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  ::close(fd);
  EXPECT_EQ(code_of(dehydrate()), hresult_from_win32(ERROR_CLOUD_FILE_IN_USE)) << "a mapping";
  EXPECT_EQ(static_cast<const char*>(mapped)[8000], 'd');
  ::munmap(mapped, 8192);

  ASSERT_TRUE(dehydrate());
  EXPECT_TRUE(listed(path)->file_attributes & FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS);
}

// When the agreed change then fails, the provider hears that it did not happen.
TEST_F(LayerFaultsTest, AFailureAfterTheAcknowledgementIsReported) {
  provider_.hear_completions = true;
  register_and_connect();
  create_file(root_, "a.txt", 10);
  auto moved = std::async(std::launch::async, [&] { return layer_->move_item(root_ / "a.txt", root_ / "b.txt"); });
  auto notice = provider_.next();
  ASSERT_TRUE(notice);
  std::ofstream(root_ / "b.txt") << "appeared meanwhile";
  ASSERT_TRUE(acknowledge(*notice, STATUS_SUCCESS));
  EXPECT_EQ(code_of(moved.get()), hresult_from_win32(ERROR_ALREADY_EXISTS));

  auto completion = provider_.next();
  ASSERT_TRUE(completion);
  ASSERT_EQ(completion->type, CF_CALLBACK_TYPE_NOTIFY_RENAME_COMPLETION);
  const auto& params = std::get<RenameCompletionParameters>(completion->params);
  EXPECT_EQ(params.completion_status, STATUS_UNSUCCESSFUL);
  EXPECT_EQ(params.source_path, (root_ / "a.txt").string());
  EXPECT_EQ(content(root_ / "b.txt"), "appeared meanwhile");
  EXPECT_TRUE(layer_->get_placeholder_info(root_ / "a.txt"));

  auto deleted = std::async(std::launch::async, [&] { return layer_->delete_item(root_ / "a.txt", DeleteOrder::ChildrenFirst); });
  notice = provider_.next();
  ASSERT_TRUE(notice);
  ASSERT_TRUE(acknowledge(*notice, STATUS_SUCCESS));
  ASSERT_TRUE(deleted.get());
  completion = provider_.next();
  ASSERT_TRUE(completion);
  EXPECT_EQ(completion->type, CF_CALLBACK_TYPE_NOTIFY_DELETE_COMPLETION);
  EXPECT_EQ(std::get<DeleteCompletionParameters>(completion->params).completion_status, STATUS_SUCCESS);
}

TEST_F(LayerFaultsTest, FileSystemErrorsKeepTheirOwnMeaning) {
  struct Case {
    int error;
    std::uint32_t code;
    const char* text;
  };
  const Case cases[] = {
      {ENOSPC, ERROR_DISK_FULL, "Недостаточно места на диске. (0x80070070)"},
      {EDQUOT, ERROR_DISK_FULL, "Недостаточно места на диске. (0x80070070)"},
      {EIO, ERROR_IO_DEVICE, "Запрос не был выполнен из-за ошибки ввода/вывода на устройстве. (0x8007045D)"},
      {EACCES, ERROR_ACCESS_DENIED, "Отказано в доступе. (0x80070005)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(win32_from_errno(c.error), c.code) << c.error;
    EXPECT_EQ(win32_failure(win32_from_errno(c.error)).message, c.text) << c.error;
  }
}

// Store lines wait for one shared sync instead of one sync each, and still survive reopening.
TEST_F(LayerFaultsTest, ManyPlaceholdersShareTheirStoreSyncs) {
  ASSERT_TRUE(layer_->register_sync_root(root_info()));
  std::vector<PlaceholderCreateInfo> entries(2000);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    entries[i].relative_file_name = "f" + std::to_string(i);
    entries[i].fs_metadata.file_size = 1;
    entries[i].file_identity = "id" + std::to_string(i);
  }
  ASSERT_TRUE(layer_->create_placeholders(root_, entries, CF_CREATE_FLAG_NONE));
  layer_.reset();
  make_layer();
  auto listing = layer_->list_directory(root_);
  ASSERT_TRUE(listing);
  ASSERT_EQ(listing->size(), entries.size());
  for (const auto& entry : *listing) EXPECT_TRUE(entry.file_attributes & FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS) << entry.name;
}

// A cloud-only file whose record never reached the disk is no file of the user's: it is not
// shown, and creating the placeholder again takes its place.
TEST_F(LayerFaultsTest, ACloudOnlyFileWithoutItsRecordIsNeverShown) {
  ASSERT_TRUE(layer_->register_sync_root(root_info()));
  int fd = ::open((root_ / "lost.bin").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, 5000), 0);
  ::close(fd);
  EXPECT_FALSE(listed(root_ / "lost.bin"));
  EXPECT_EQ(code_of(layer_->get_file_attributes(root_ / "lost.bin")), hresult_from_win32(ERROR_FILE_NOT_FOUND));
  create_file(root_, "lost.bin", 5000);
  EXPECT_TRUE(listed(root_ / "lost.bin"));
}

// The call log keeps the latest calls only: with every program's requests reaching the layer
// through the FUSE front, a log of all of them would grow for as long as the client runs.
TEST_F(LayerFaultsTest, TheCallLogKeepsOnlyTheLatestCalls) {
  register_and_connect();
  std::ofstream(root_ / "plain.txt") << "x";
  for (int i = 0; i < 10'050; ++i) (void)layer_->get_file_attributes(root_ / "plain.txt");
  (void)layer_->get_placeholder_info(root_ / "plain.txt");
  const auto calls = layer_->calls();
  EXPECT_EQ(calls.size(), 10'000u);
  EXPECT_EQ(calls.back().find("get_placeholder_info"), 0u) << calls.back();
}

// File systems add blocks of their own to a file being filled (ext4 adds an extent tree's block
// when a large file is written out), so while a fetch is under way a growth of the block count
// is a program's write only when there is data where no transfer put any.
TEST(DataLiesWithin, TellsTheLayersOwnDataFromAProgramsWriteIntoAHole) {
  vt::testing::TempFolder temp("vt-data-within");
  ASSERT_FALSE(temp.path().empty());
  const auto file = temp.path() / "partly.bin";
  constexpr std::int64_t kBlock = 4096;
  struct Case {
    const char* name;
    std::vector<std::pair<std::int64_t, std::int64_t>> data;     // what the file holds
    std::vector<std::pair<std::int64_t, std::int64_t>> written;  // what the layer put there
    bool within;
  };
  const std::vector<Case> cases = {
      {"nothing yet", {}, {}, true},
      {"the transfers so far", {{0, 8 * kBlock}}, {{0, 4 * kBlock}, {4 * kBlock, 8 * kBlock}}, true},
      {"two runs with a hole between", {{0, kBlock}, {6 * kBlock, 7 * kBlock}}, {{0, kBlock}, {6 * kBlock, 7 * kBlock}},
       true},
      {"a short last piece at the end", {{15 * kBlock, 16 * kBlock - 100}}, {{15 * kBlock, 16 * kBlock - 100}}, true},
      {"a program's write into a hole", {{0, kBlock}, {9 * kBlock, 10 * kBlock}}, {{0, kBlock}}, false},
      {"a program's write past the transfers", {{0, 3 * kBlock}}, {{0, 2 * kBlock}}, false},
      {"data before any transfer", {{kBlock, 2 * kBlock}}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(file);
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 16 * kBlock - 100), 0);
    for (const auto& [start, end] : c.data) {
      const std::string bytes(static_cast<std::size_t>(end - start), 'x');
      ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), start), static_cast<ssize_t>(bytes.size()));
    }
    ::fsync(fd);  // the data map as the file system keeps it, not only in the page cache
    vt::platform::detail::RangeSet written;
    for (const auto& [start, end] : c.written) written.add(start, end);
    EXPECT_EQ(vt::platform::detail::data_lies_within(fd, written), c.within);
    ::close(fd);
  }
}

}  // namespace
}  // namespace vt::platform::testing
