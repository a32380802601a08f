// The FUSE front against real programs on a real mount, with a recording provider answering.
// Every test unmounts in its tear-down (the front's own watchdog process unmounts too should
// the test process die), and every program runs under `timeout`, so nothing hangs on a mount.
#include "platform/cloud_files/fuse_front.h"
#include "platform/cloud_files/fuse_testing.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "base/fake_clock.h"
#include "platform/cloud_files/test_provider.h"

extern char** environ;

namespace vt::platform::testing {
namespace {

// Only a guard against a program that hangs on the mount: on a loaded machine a healthy command
// through the mount can take many seconds, so no result is judged by how long it took.
constexpr auto kBound = std::chrono::seconds(120);

struct Outcome {
  int status = -1;
  std::string output;
};

// Runs a shell command line made by the test itself, for at most kBound.
Outcome run(const std::string& command) {
  Outcome result;
  const std::string bound = std::to_string(std::chrono::seconds(kBound).count());
  FILE* pipe = ::popen(("timeout -s KILL " + bound + " sh -c '" + command + "' 2>&1").c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string quoted(const std::filesystem::path& path) { return "\"" + path.string() + "\""; }

// A program that runs beside the test: the test writes to its input and reads its output
// line by line, with a bound; it is killed when the test lets go of it.
class Child {
 public:
  explicit Child(std::vector<std::string> argv) {
    int input[2], output[2];
    if (::pipe2(input, O_CLOEXEC) != 0) return;
    if (::pipe2(output, O_CLOEXEC) != 0) {
      ::close(input[0]);
      ::close(input[1]);
      return;
    }
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    if (::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    input_ = input[1];
    output_ = output[0];
  }
  ~Child() {
    close_input();
    kill();
    if (output_ >= 0) ::close(output_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The next line of its output without the line end; empty when none came within the bound.
  std::string read_line(std::chrono::milliseconds bound = kBound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      if (auto end = buffered_.find('\n'); end != std::string::npos) {
        std::string line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd ready{output_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return {};
      char buffer[256];
      const ssize_t n = ::read(output_, buffer, sizeof buffer);
      if (n <= 0) return {};
      buffered_.append(buffer, static_cast<std::size_t>(n));
    }
  }
  void close_input() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }
  // Ends it at once (SIGKILL), as a crash would.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Waits for it to end by itself, within a bound; false when it had to be killed.
  bool wait(std::chrono::milliseconds bound = kBound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill();
    return false;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1, output_ = -1;
  std::string buffered_;
};

bool is_mount_point(const std::filesystem::path& folder) {
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  while (std::getline(mounts, line))
    if (line.find(" " + folder.string() + " ") != std::string::npos) return true;
  return false;
}

// Polls `done` every 10 ms for at most `bound`.
template <class Condition>
bool eventually(Condition done, std::chrono::milliseconds bound = kBound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class FuseFrontTest : public CloudFilesTest {
 protected:
  void SetUp() override {
    if (!fuse_usable_for_tests()) GTEST_SKIP() << "FUSE is not usable here; the in-place mode is tested elsewhere";
    CloudFilesTest::SetUp();
    register_and_connect();
  }
  void TearDown() override {
    if (mount_) {
      EXPECT_TRUE(mount_->unmount());
    }
    mount_.reset();
    // Whatever happened above, nothing stays mounted.
    if (!root_.empty() && is_mount_point(root_)) {
      ADD_FAILURE() << "the folder was still mounted";
      run("fusermount3 -u -z -q -- " + quoted(root_) + " 2>/dev/null; true");
    }
    CloudFilesTest::TearDown();
  }
  void mount() {
    auto mounted = mount_sync_folder(*layer_, root_);
    ASSERT_TRUE(mounted) << mounted.error().message;
    mount_ = std::move(*mounted);
  }
  // Answers the next fetch with `data`.
  void answer_fetch(const std::string& data) {
    auto fetch = provider_.next();
    ASSERT_TRUE(fetch);
    ASSERT_EQ(fetch->type, CF_CALLBACK_TYPE_FETCH_DATA);
    ASSERT_TRUE(transfer(*fetch, 0, data));
  }
  std::optional<Callback> answer_notice(NTSTATUS status) {
    auto notice = provider_.next();
    if (!notice) return std::nullopt;
    EXPECT_TRUE(acknowledge(*notice, status));
    return notice;
  }
  std::string attribute(const std::string& name, const std::filesystem::path& path) {
    return run("getfattr --absolute-names --only-values -n " + name + " " + quoted(path)).output;
  }

  std::unique_ptr<SyncFolderMount> mount_;
};

TEST_F(FuseFrontTest, ProgramsReadCloudOnlyFilesThroughTheProvider) {
  create_folder(root_, "site");
  const std::string data = "bytes of the service\n" + std::string(10000, 'z');
  create_file(root_ / "site", "a.txt", static_cast<std::int64_t>(data.size()));
  mount();

  auto listing = run("ls -l " + quoted(root_ / "site"));
  EXPECT_NE(listing.output.find("-rw-r--r--"), std::string::npos) << listing.output;
  EXPECT_NE(listing.output.find(std::to_string(data.size())), std::string::npos) << listing.output;
  EXPECT_EQ(attribute("user.varnotek.state", root_ / "site" / "a.txt"), "cloud-only");

  auto cat = std::async(std::launch::async, [&] { return run("cat " + quoted(root_ / "site" / "a.txt")); });
  answer_fetch(data);
  const Outcome printed = cat.get();
  EXPECT_EQ(printed.status, 0);
  EXPECT_EQ(printed.output, data);

  // Once on the disk: read again, copied out and read in pieces without asking anyone.
  EXPECT_EQ(run("cp " + quoted(root_ / "site" / "a.txt") + " " + quoted(temp_.path() / "copy")).status, 0);
  EXPECT_EQ(content(temp_.path() / "copy"), data);
  EXPECT_EQ(run("dd if=" + quoted(root_ / "site" / "a.txt") + " bs=1 skip=6 count=2 status=none").output, "of");
  EXPECT_FALSE(provider_.next(std::chrono::milliseconds(50)));
  EXPECT_EQ(attribute("user.varnotek.state", root_ / "site" / "a.txt"), "on-device");
}

// Reads of the mount come in requests of 512 KiB (the largest a reply splices through libfuse's
// pipe in one go), four of them read ahead at once instead of the kernel's one of 128 KiB: the
// read-ahead set once the mount has answered, as the handshake before that puts the kernel's
// own value back.
TEST_F(FuseFrontTest, TheMountReadsAheadInSeveralLargeRequests) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may set how far the kernel reads ahead";
  mount();
  struct stat st {};
  ASSERT_EQ(::stat(root_.c_str(), &st), 0);
  const auto setting = "/sys/class/bdi/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)) +
                       "/read_ahead_kb";
  EXPECT_EQ(content(setting), "2048\n");
  EXPECT_EQ(run("grep -F -- " + quoted(std::filesystem::path(" " + root_.string() + " ")) + " /proc/self/mountinfo | grep -c max_read=524288").output,
            "1\n");
}

// A program that reads a file from the start finds the next megabytes in the kernel's cache
// before it asks for them: the mount reads ahead through itself, as far as the kernel's own
// read-ahead on the mount reaches (128 KiB without root) or not. Its own opens count as no
// program holding the file: once the program has closed it, nothing holds off freeing it.
TEST_F(FuseFrontTest, AProgramReadingFromTheStartFindsTheNextMegabytesCached) {
  {
    std::ofstream out(root_ / "big.bin", std::ios::binary);
    const std::string block(1 << 20, 'q');
    for (int i = 0; i < 16; ++i) out << block;
  }
  ASSERT_TRUE(layer_->convert_to_placeholder(root_ / "big.bin", std::string("big"), CF_CONVERT_FLAG_MARK_IN_SYNC));
  mount();
  const auto big = root_ / "big.bin";
  Child reader({"/usr/bin/timeout", "-s", "KILL", "30", "sh", "-c",
                "exec 3< " + quoted(big) + " && dd bs=128K count=2 status=none <&3 >/dev/null && echo read && read -r x"});
  ASSERT_EQ(reader.read_line(), "read");
  // The kernel alone would hold the first 256 KiB to 1 MiB by now, whoever runs it.
  EXPECT_TRUE(eventually([&] {
    const auto resident = run("fincore --bytes --noheadings --output RES " + quoted(big)).output;
    return !resident.empty() && std::stoll(resident) >= (3 << 20);
  })) << "the mount's pages past the program's read were never asked for";
  reader.close_input();
  reader.wait();
  EXPECT_TRUE(eventually([&] {
    return bool(layer_->update_placeholder(big, std::nullopt, std::nullopt, CF_UPDATE_FLAG_VERIFY_IN_SYNC | CF_UPDATE_FLAG_DEHYDRATE));
  })) << "the mount's read-ahead held the file after the program closed it";
  EXPECT_EQ(attribute("user.varnotek.state", big), "cloud-only");
  EXPECT_FALSE(provider_.next(std::chrono::milliseconds(50))) << "the read-ahead had a freed file fetched";
}

// A folder larger than one of the kernel's listing buffers: every item once, none lost where
// one buffer ends and the next begins, each with its attributes. A buffer of 4 KiB holds a few
// dozen items with their attributes, so 600 cross a buffer's end many times.
TEST_F(FuseFrontTest, ALargeFolderListsEveryItemOnce) {
  create_folder(root_, "many");
  std::vector<PlaceholderCreateInfo> entries(600);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    entries[i].relative_file_name = "file-" + std::to_string(i) + ".bin";
    entries[i].fs_metadata.file_size = 1000 + static_cast<std::int64_t>(i);
    entries[i].file_identity = "id-" + std::to_string(i);
    entries[i].flags = CF_PLACEHOLDER_CREATE_FLAG_MARK_IN_SYNC;
  }
  ASSERT_TRUE(layer_->create_placeholders(root_ / "many", entries, CF_CREATE_FLAG_NONE));
  mount();
  const auto folder = quoted(root_ / "many");
  EXPECT_EQ(run("ls -A1 " + folder + " | wc -l").output, "600\n");
  EXPECT_EQ(run("ls -A1 " + folder + " | sort -u | wc -l").output, "600\n");
  EXPECT_EQ(run("stat -c %s " + quoted(root_ / "many" / "file-599.bin")).output, "1599\n");
  EXPECT_EQ(run("ls -l " + folder + " | grep -c -- \"^-rw-r--r--\"").output, "600\n");
}

TEST_F(FuseFrontTest, AFailedFetchIsAnInputOutputErrorNotZeros) {
  create_file(root_, "b.bin", 5000);
  mount();
  auto cat = std::async(std::launch::async, [&] { return run("cat " + quoted(root_ / "b.bin")); });
  auto fetch = provider_.next();
  ASSERT_TRUE(fetch);
  ASSERT_TRUE(transfer(*fetch, 0, "", STATUS_UNSUCCESSFUL));
  // The kernel tries a failed page once more on its own: that fetch fails as well.
  while (cat.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    if (auto again = provider_.next(std::chrono::milliseconds(20))) {
      ASSERT_TRUE(transfer(*again, 0, "", STATUS_UNSUCCESSFUL));
    }
  }
  const Outcome printed = cat.get();
  EXPECT_NE(printed.status, 0);
  EXPECT_NE(printed.output.find("Input/output error"), std::string::npos) << printed.output;
  EXPECT_EQ(printed.output.find('\0'), std::string::npos) << "zeros were read";
}

TEST_F(FuseFrontTest, RmAndMvWaitForTheProvider) {
  create_folder(root_, "site");
  create_file(root_ / "site", "keep.png", 10);
  create_file(root_ / "site", "drop.png", 10);
  create_file(root_ / "site", "move.png", 10);
  mount();

  auto refused = std::async(std::launch::async, [&] { return run("rm " + quoted(root_ / "site" / "keep.png")); });
  auto notice = answer_notice(STATUS_UNSUCCESSFUL);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->type, CF_CALLBACK_TYPE_NOTIFY_DELETE);
  EXPECT_EQ(notice->info.normalized_path, (root_ / "site" / "keep.png").string());
  const Outcome rm_refused = refused.get();
  EXPECT_NE(rm_refused.status, 0);
  EXPECT_NE(rm_refused.output.find("Permission denied"), std::string::npos) << rm_refused.output;
  EXPECT_TRUE(std::filesystem::exists(root_ / "site" / "keep.png"));

  auto removed = std::async(std::launch::async, [&] { return run("rm " + quoted(root_ / "site" / "drop.png")); });
  ASSERT_TRUE(answer_notice(STATUS_SUCCESS));
  EXPECT_EQ(removed.get().status, 0);
  EXPECT_FALSE(std::filesystem::exists(root_ / "site" / "drop.png"));

  auto moved = std::async(std::launch::async, [&] {
    return run("mv " + quoted(root_ / "site" / "move.png") + " " + quoted(root_ / "site" / "moved.png"));
  });
  notice = answer_notice(STATUS_SUCCESS);
  ASSERT_TRUE(notice);
  ASSERT_EQ(notice->type, CF_CALLBACK_TYPE_NOTIFY_RENAME);
  EXPECT_EQ(std::get<RenameParameters>(notice->params).target_path, (root_ / "site" / "moved.png").string());
  EXPECT_EQ(moved.get().status, 0);
  EXPECT_EQ(layer_->get_placeholder_info(root_ / "site" / "moved.png")->file_identity,
            R"({"d":"site","f":"img","s":"a.png","i":7})");

  // A folder holding placeholders moves as one, once agreed, and its files keep their records.
  auto folder_moved = std::async(std::launch::async, [&] {
    return run("mv " + quoted(root_ / "site") + " " + quoted(root_ / "site2"));
  });
  notice = answer_notice(STATUS_SUCCESS);
  ASSERT_TRUE(notice);
  ASSERT_EQ(notice->type, CF_CALLBACK_TYPE_NOTIFY_RENAME);
  EXPECT_EQ(notice->info.normalized_path, (root_ / "site").string());
  EXPECT_TRUE(std::get<RenameParameters>(notice->params).flags & CF_CALLBACK_RENAME_FLAG_IS_DIRECTORY);
  EXPECT_EQ(folder_moved.get().status, 0);
  EXPECT_TRUE(layer_->get_placeholder_info(root_ / "site2" / "keep.png"));
  EXPECT_EQ(attribute("user.varnotek.state", root_ / "site2" / "keep.png"), "cloud-only");
}

TEST_F(FuseFrontTest, ADeleteThatTheProviderNeverAnswersTimesOut) {
  FakeClock clock;
  make_layer(std::chrono::seconds(10), &clock);
  register_and_connect();
  create_file(root_, "slow.png", 10);
  mount();
  auto removed = std::async(std::launch::async, [&] { return run("rm " + quoted(root_ / "slow.png")); });
  auto notice = provider_.next();
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->type, CF_CALLBACK_TYPE_NOTIFY_DELETE);
  clock.advance(std::chrono::seconds(11));
  const Outcome rm = removed.get();
  EXPECT_NE(rm.status, 0);
  EXPECT_NE(rm.output.find("Connection timed out"), std::string::npos) << rm.output;
  EXPECT_TRUE(std::filesystem::exists(root_ / "slow.png"));
}

TEST_F(FuseFrontTest, WritesHydrateFirstAndSafeSaveKeepsThePlaceholder) {
  const std::string data(8192, 's');
  create_file(root_, "doc.txt", static_cast<std::int64_t>(data.size()));
  create_file(root_, "saved.txt", 5);
  create_file(root_, "over.txt", 3000);
  mount();
  const std::uint64_t version = layer_->get_sync_state(root_ / "doc.txt")->content_version;

  // A write into the middle of a cloud-only file brings the rest first.
  auto written = std::async(std::launch::async, [&] {
    return run("printf XY | dd of=" + quoted(root_ / "doc.txt") + " bs=1 seek=100 conv=notrunc status=none");
  });
  answer_fetch(data);
  EXPECT_EQ(written.get().status, 0);
  std::string expected = data;
  expected.replace(100, 2, "XY");
  EXPECT_EQ(run("cat " + quoted(root_ / "doc.txt")).output, expected);
  EXPECT_GT(layer_->get_sync_state(root_ / "doc.txt")->content_version, version);
  EXPECT_EQ(layer_->get_placeholder_info(root_ / "doc.txt")->in_sync_state, CF_IN_SYNC_STATE_NOT_IN_SYNC);

  // Written over from the start: nothing of the old content is needed or left.
  EXPECT_EQ(run("printf short > " + quoted(root_ / "over.txt")).status, 0);
  EXPECT_EQ(run("cat " + quoted(root_ / "over.txt")).output, "short");
  EXPECT_EQ(layer_->get_placeholder_info(root_ / "over.txt")->in_sync_state, CF_IN_SYNC_STATE_NOT_IN_SYNC);

  // An editor's save: a new file beside it, renamed over it.
  const auto saved = root_ / "saved.txt";
  EXPECT_EQ(run("printf new-content > " + quoted(root_ / ".saved.txt.swp") + " && mv " + quoted(root_ / ".saved.txt.swp") +
                " " + quoted(saved))
                .status,
            0);
  EXPECT_EQ(run("cat " + quoted(saved)).output, "new-content");
  auto info = layer_->get_placeholder_info(saved);
  ASSERT_TRUE(info) << "still the same placeholder";
  EXPECT_EQ(info->file_identity, R"({"d":"site","f":"img","s":"a.png","i":7})");
  EXPECT_EQ(info->in_sync_state, CF_IN_SYNC_STATE_NOT_IN_SYNC);
  for (const auto& callback : provider_.all()) {
    EXPECT_NE(callback.type, CF_CALLBACK_TYPE_NOTIFY_DELETE) << "the save is no delete";
    if (callback.type == CF_CALLBACK_TYPE_FETCH_DATA) {
      EXPECT_EQ(callback.info.normalized_path, (root_ / "doc.txt").string()) << "fetched what was written over";
    }
  }
}

// The kernel remembers items for a few seconds, yet what the engine changes through the layer
// shows through the mount at once: a new version's size, a file the engine took away.
TEST_F(FuseFrontTest, TheEnginesChangesShowThroughTheMountAtOnce) {
  create_file(root_, "grow.bin", 100);
  create_file(root_, "gone.bin", 100);
  mount();
  const auto size_of = [&](const char* name) { return run("stat -c %s " + quoted(root_ / name)).output; };
  ASSERT_EQ(size_of("grow.bin"), "100\n");
  ASSERT_EQ(size_of("gone.bin"), "100\n");

  FsMetadata metadata;
  metadata.file_size = 5000;
  metadata.last_write_time = kFiletimeOfUnixEpoch + 10'000'000LL * 1'700'000'000;
  ASSERT_TRUE(layer_->update_placeholder(root_ / "grow.bin", metadata, std::string("v2"),
                                         CF_UPDATE_FLAG_MARK_IN_SYNC | CF_UPDATE_FLAG_DEHYDRATE));
  auto deleted = std::async(std::launch::async, [&] { return layer_->delete_item(root_ / "gone.bin", DeleteOrder::ChildrenFirst); });
  ASSERT_TRUE(answer_notice(STATUS_SUCCESS));
  ASSERT_TRUE(deleted.get());

  // Well within what the kernel would otherwise remember.
  EXPECT_TRUE(eventually([&] { return size_of("grow.bin") == "5000\n"; }, std::chrono::seconds(2)));
  EXPECT_TRUE(eventually([&] { return size_of("gone.bin").find("No such file") != std::string::npos; },
                         std::chrono::seconds(2)));
}

// Whether a program read `expected`; on a mismatch says where, not the whole file.
::testing::AssertionResult read_back(const std::string& got, const std::string& expected) {
  if (got == expected) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
  return ::testing::AssertionFailure() << "read " << got.size() << " bytes, expected " << expected.size()
                                       << ", first difference at " << at
                                       << (at < got.size() && got[at] == '\0' ? " (zeros)" : "");
}

// A file read through the mount is read again from the kernel's pages, until the layer changes
// it behind the kernel: a new version of the same size and time is read at the next open, and a
// freed file is fetched again. Never the old bytes, never zeros.
TEST_F(FuseFrontTest, RepeatReadsComeFromTheKernelUntilTheLayerChangesTheFile) {
  const std::int64_t size = 300 * 1024;
  const std::string first(static_cast<std::size_t>(size), 'a');
  std::string second = first;
  for (std::size_t i = 0; i < second.size(); i += 4096) second[i] = 'b';
  create_file(root_, "doc.bin", size);
  mount();
  const auto doc = root_ / "doc.bin";
  const auto read = [&] { return std::async(std::launch::async, [&] { return run("cat " + quoted(doc)).output; }); };
  const auto resident_bytes = [&] { return run("fincore --bytes --noheadings --output RES " + quoted(doc)).output; };

  auto fetched = read();
  answer_fetch(first);
  ASSERT_TRUE(read_back(fetched.get(), first));
  // Bringing the data changed the file under the pages of the first read; from the next read
  // on (once the kernel has passed on the close of the first) the pages stay.
  EXPECT_TRUE(eventually([&] {
    return run("cat " + quoted(doc)).output == first && resident_bytes() == std::to_string(size) + "\n";
  })) << "a file read twice is kept by the kernel between opens";
  EXPECT_FALSE(provider_.next(std::chrono::milliseconds(50)));

  // A new version with the size and time of the old one.
  FsMetadata same;
  same.file_size = size;
  same.last_write_time = kFiletimeOfUnixEpoch + 17'000'000'000'000'000;
  ASSERT_TRUE(eventually([&] {
    return bool(layer_->update_placeholder(doc, same, std::string("v2"), CF_UPDATE_FLAG_MARK_IN_SYNC | CF_UPDATE_FLAG_DEHYDRATE));
  })) << "the last program's close never arrived";
  ASSERT_EQ(run("stat -c %s:%Y " + quoted(doc)).output, std::to_string(size) + ":1700000000\n");
  fetched = read();
  answer_fetch(second);
  EXPECT_TRUE(read_back(fetched.get(), second));

  // Once more, with the new version brought by the engine rather than by a read of the mount:
  // the file is whole on the disk when the next program opens it.
  const std::string third(static_cast<std::size_t>(size), 'c');
  ASSERT_TRUE(eventually([&] {
    return bool(layer_->update_placeholder(doc, same, std::string("v3"), CF_UPDATE_FLAG_MARK_IN_SYNC | CF_UPDATE_FLAG_DEHYDRATE));
  }));
  auto brought = std::async(std::launch::async, [&] { return layer_->make_available(doc, 0, size); });
  answer_fetch(third);
  ASSERT_TRUE(brought.get());
  EXPECT_TRUE(read_back(run("cat " + quoted(doc)).output, third));

  // Freed: the bytes come back from the provider, not as zeros.
  ASSERT_TRUE(eventually([&] { return bool(layer_->update_placeholder(doc, std::nullopt, std::nullopt, CF_UPDATE_FLAG_DEHYDRATE)); }));
  EXPECT_EQ(attribute("user.varnotek.state", doc), "cloud-only");
  fetched = read();
  answer_fetch(third);
  EXPECT_TRUE(read_back(fetched.get(), third));
}

// Appends, cuts and new times from other programs: each counted as what it is.
TEST_F(FuseFrontTest, AppendsCutsAndTimesCountAsWhatTheyAre) {
  const std::string data(5000, 'd');
  create_file(root_, "log.txt", static_cast<std::int64_t>(data.size()));
  create_file(root_, "cut.txt", 7000);
  std::ofstream(root_ / "here.txt") << "on the disk";
  ASSERT_TRUE(layer_->convert_to_placeholder(root_ / "here.txt", std::string("id"), CF_CONVERT_FLAG_MARK_IN_SYNC));
  mount();
  const auto version = [&](const char* name) { return layer_->get_sync_state(root_ / name)->content_version; };
  const std::uint64_t log_version = version("log.txt"), cut_version = version("cut.txt"), here_version = version("here.txt");

  auto appended = std::async(std::launch::async, [&] { return run("printf tail >> " + quoted(root_ / "log.txt")); });
  answer_fetch(data);
  EXPECT_EQ(appended.get().status, 0);
  EXPECT_EQ(content(*layer_->storage_path(root_ / "log.txt")), data + "tail");
  EXPECT_GT(version("log.txt"), log_version);

  EXPECT_EQ(run("truncate -s 0 " + quoted(root_ / "cut.txt")).status, 0);
  EXPECT_EQ(run("stat -c %s " + quoted(root_ / "cut.txt")).output, "0\n");
  EXPECT_GT(version("cut.txt"), cut_version);
  EXPECT_EQ(attribute("user.varnotek.state", root_ / "cut.txt"), "on-device");

  EXPECT_EQ(run("touch -m -d @86400 " + quoted(root_ / "here.txt") + " && chmod 600 " + quoted(root_ / "here.txt")).status, 0);
  EXPECT_EQ(version("here.txt"), here_version) << "new times and permissions are no new content";
  EXPECT_EQ(layer_->get_placeholder_info(root_ / "here.txt")->in_sync_state, CF_IN_SYNC_STATE_IN_SYNC);
  EXPECT_EQ(run("stat -c %a " + quoted(root_ / "here.txt")).output, "600\n");
  EXPECT_FALSE(provider_.next(std::chrono::milliseconds(50))) << "only the append needed the data";
}

TEST_F(FuseFrontTest, PinsAreSetAsExtendedAttributes) {
  create_folder(root_, "docs");
  create_file(root_ / "docs", "a.txt", 10);
  mount();
  const auto set = [&](const char* value) {
    return run(std::string("setfattr -n user.varnotek.pin -v ") + value + " " + quoted(root_ / "docs")).status;
  };
  ASSERT_EQ(set("pinned"), 0);
  EXPECT_EQ(layer_->get_placeholder_info(root_ / "docs" / "a.txt")->pin_state, CF_PIN_STATE_PINNED);
  EXPECT_EQ(attribute("user.varnotek.pin", root_ / "docs" / "a.txt"), "pinned");
  EXPECT_EQ(attribute("user.varnotek.state", root_ / "docs" / "a.txt"), "cloud-only");
  ASSERT_EQ(set("unpinned"), 0);
  EXPECT_TRUE(listed(root_ / "docs" / "a.txt")->file_attributes & FILE_ATTRIBUTE_UNPINNED);
  EXPECT_NE(set("sometimes"), 0);
  EXPECT_NE(run("setfattr -n user.varnotek.state -v on-device " + quoted(root_ / "docs" / "a.txt")).status, 0);

  // Other attributes are the file's own; labels and access lists the folder does not keep.
  ASSERT_EQ(run("setfattr -n user.note -v hello " + quoted(root_ / "docs")).status, 0);
  EXPECT_EQ(attribute("user.note", root_ / "docs"), "hello");
  const Outcome label = run("getfattr --absolute-names -n security.selinux " + quoted(root_ / "docs"));
  EXPECT_NE(label.status, 0);
  EXPECT_NE(label.output.find("Operation not supported"), std::string::npos) << label.output;
}

// A program that holds a file open through the mount keeps the free-space worker off it, and
// unmounting while it still holds the file ends within bounds and leaves the tree in place.
TEST_F(FuseFrontTest, AnOpenFileHoldsOffDehydrationAndUnmountingStillEnds) {
  std::ofstream(root_ / "open.txt") << "local data";
  ASSERT_TRUE(layer_->convert_to_placeholder(root_ / "open.txt", std::string("id"), CF_CONVERT_FLAG_MARK_IN_SYNC));
  create_file(root_, "cloud.bin", 100);
  mount();

  // It holds the file until the test lets go (its own limit only keeps it from outliving a
  // broken test), so an unmount that waited for it would never end by itself.
  Child holder({"/usr/bin/timeout", "-s", "KILL", "600", "sh", "-c",
                "exec 3< " + quoted(root_ / "open.txt") + " && echo held && read -r x"});
  ASSERT_EQ(holder.read_line(), "held");
  auto dehydrated = layer_->update_placeholder(root_ / "open.txt", std::nullopt, std::nullopt,
                                               CF_UPDATE_FLAG_VERIFY_IN_SYNC | CF_UPDATE_FLAG_DEHYDRATE);
  EXPECT_EQ(code_of(dehydrated), hresult_from_win32(ERROR_CLOUD_FILE_IN_USE));
  EXPECT_EQ(content(*layer_->storage_path(root_ / "open.txt")), "local data");

  auto unmounted = std::async(std::launch::async, [&] { (void)mount_->unmount(); });
  const bool ended_while_held = unmounted.wait_for(kBound) == std::future_status::ready;
  holder.close_input();  // lets an unmount that waits for the holder end, so the test can go on
  unmounted.get();
  EXPECT_TRUE(ended_while_held) << "unmounting waited for the program that holds a file";
  EXPECT_FALSE(mount_->mounted());
  mount_.reset();
  EXPECT_FALSE(is_mount_point(root_));
  holder.wait();

  // What the in-place mode holds: the plain data as it is, the cloud-only file without permissions.
  EXPECT_EQ(content(root_ / "open.txt"), "local data");
  struct stat st;
  ASSERT_EQ(::stat((root_ / "cloud.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0u);
  EXPECT_TRUE(listed(root_ / "cloud.bin")->file_attributes & FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS);

  // Once nobody holds it, the free-space worker frees it.
  EXPECT_TRUE(layer_->update_placeholder(root_ / "open.txt", std::nullopt, std::nullopt,
                                         CF_UPDATE_FLAG_VERIFY_IN_SYNC | CF_UPDATE_FLAG_DEHYDRATE));
}

// A client that dies without unmounting leaves the work to its watchdog: the folder is
// unmounted and holds its files again, and the next start mounts it as usual.
TEST_F(FuseFrontTest, TheWatchdogUnmountsWhenTheClientDies) {
  std::ofstream(root_ / "mine.txt") << "kept";
  create_file(root_, "cloud.bin", 100);
  {
    Child client({VT_FUSE_FRONT_TEST_MOUNTER, (temp_.path() / "state").string(), root_.string()});
    ASSERT_EQ(client.read_line(), "mounted");
    EXPECT_TRUE(is_mount_point(root_));
    EXPECT_EQ(run("cat " + quoted(root_ / "mine.txt")).output, "kept");
    client.kill();
  }
  EXPECT_TRUE(eventually([&] { return !is_mount_point(root_) && std::filesystem::exists(root_ / "mine.txt"); }));
  EXPECT_EQ(content(root_ / "mine.txt"), "kept");
  EXPECT_FALSE(std::filesystem::exists(backing_folder_for(layer_->state_dir(), root_)));
  struct stat st;
  ASSERT_EQ(::stat((root_ / "cloud.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0u) << "still no permissions while cloud-only";

  mount();
  EXPECT_EQ(run("cat " + quoted(root_ / "mine.txt")).output, "kept");
}

// Unmounted by someone else, the front gives the folder its files back instead of leaving an
// empty folder over them.
TEST_F(FuseFrontTest, AnUnmountBySomeoneElseGivesTheFilesBack) {
  std::ofstream(root_ / "mine.txt") << "kept";
  mount();
  const auto backing = backing_folder_for(layer_->state_dir(), root_);
  EXPECT_EQ(content(backing / "mine.txt"), "kept");
  EXPECT_EQ(*layer_->storage_path(root_ / "mine.txt"), backing / "mine.txt");
  ASSERT_EQ(run("fusermount3 -u -z -q -- " + quoted(root_)).status, 0);
  EXPECT_TRUE(eventually([&] { return !mount_->mounted(); }));
  EXPECT_EQ(content(root_ / "mine.txt"), "kept");
  EXPECT_EQ(*layer_->storage_path(root_ / "mine.txt"), root_ / "mine.txt");
  EXPECT_TRUE(mount_->unmount());
  mount_.reset();
  mount();
  EXPECT_EQ(run("cat " + quoted(root_ / "mine.txt")).output, "kept");

  // A second mount of the same folder by this process is refused and leaves the first as it is.
  auto again = mount_sync_folder(*layer_, root_);
  ASSERT_FALSE(again);
  EXPECT_EQ(hresult_of(again.error()), hresult_from_win32(ERROR_CLOUD_FILE_ALREADY_CONNECTED));
  EXPECT_TRUE(mount_->mounted());
  EXPECT_EQ(run("cat " + quoted(root_ / "mine.txt")).output, "kept");
}

}  // namespace
}  // namespace vt::platform::testing
