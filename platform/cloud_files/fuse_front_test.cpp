// The FUSE front against real programs on a real mount, with a recording provider answering.
// Every test unmounts in its tear-down (the front's own watchdog process unmounts too should
// the test process die), and every program runs under `timeout`, so nothing hangs on a mount.
#include "platform/cloud_files/fuse_front.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/cloud_files/test_provider.h"

namespace vt::platform::testing {
namespace {

struct Outcome {
  int status = -1;
  std::string output;
};

// Runs a shell command line made by the test itself, for at most 20 seconds.
Outcome run(const std::string& command) {
  Outcome result;
  FILE* pipe = ::popen(("timeout -s KILL 20 sh -c '" + command + "' 2>&1").c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string quoted(const std::filesystem::path& path) { return "\"" + path.string() + "\""; }

class FuseFrontTest : public CloudFilesTest {
 protected:
  void SetUp() override {
    const FuseSupport support = fuse_support();
    if (!support.usable) {
      const char* required = std::getenv("VT_REQUIRE_FUSE");
      if (required && std::string(required) == "1") FAIL() << "FUSE is required here but not usable: " << support.why_not;
      GTEST_SKIP() << "FUSE is not usable here (" << support.why_not << "); the in-place mode is tested elsewhere";
    }
    CloudFilesTest::SetUp();
    register_and_connect();
  }
  void TearDown() override {
    if (mount_) EXPECT_TRUE(mount_->unmount());
    mount_.reset();
    // Whatever happened above, nothing stays mounted.
    run("fusermount3 -u -z -q -- " + quoted(root_) + " 2>/dev/null; true");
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
  EXPECT_EQ(run("getfattr --only-values -n user.varnotek.state " + quoted(root_ / "site" / "a.txt")).output, "on-device");
}

TEST_F(FuseFrontTest, AFailedFetchIsAnInputOutputErrorNotZeros) {
  create_file(root_, "b.bin", 5000);
  mount();
  auto cat = std::async(std::launch::async, [&] { return run("cat " + quoted(root_ / "b.bin")); });
  auto fetch = provider_.next();
  ASSERT_TRUE(fetch);
  ASSERT_TRUE(transfer(*fetch, 0, "", STATUS_UNSUCCESSFUL));
  const Outcome printed = cat.get();
  EXPECT_NE(printed.status, 0);
  EXPECT_NE(printed.output.find("Input/output error"), std::string::npos) << printed.output;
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
}

TEST_F(FuseFrontTest, WritesHydrateFirstAndSafeSaveKeepsThePlaceholder) {
  const std::string data(8192, 's');
  create_file(root_, "doc.txt", static_cast<std::int64_t>(data.size()));
  create_file(root_, "saved.txt", 5);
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
  for (const auto& callback : provider_.all())
    EXPECT_NE(callback.type, CF_CALLBACK_TYPE_NOTIFY_DELETE) << "the save is no delete";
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
  EXPECT_EQ(run("getfattr --only-values -n user.varnotek.pin " + quoted(root_ / "docs" / "a.txt")).output, "pinned");
  EXPECT_EQ(run("getfattr --only-values -n user.varnotek.state " + quoted(root_ / "docs" / "a.txt")).output, "cloud-only");
  ASSERT_EQ(set("unpinned"), 0);
  EXPECT_TRUE(listed(root_ / "docs" / "a.txt")->file_attributes & FILE_ATTRIBUTE_UNPINNED);
  EXPECT_NE(set("sometimes"), 0);
}

// A program that holds a file open through the mount keeps the free-space worker off it, and
// unmounting while it still holds the file ends within bounds and leaves the tree in place.
TEST_F(FuseFrontTest, AnOpenFileHoldsOffDehydrationAndUnmountingStillEnds) {
  std::ofstream(root_ / "open.txt") << "local data";
  ASSERT_TRUE(layer_->convert_to_placeholder(root_ / "open.txt", std::string("id"), CF_CONVERT_FLAG_MARK_IN_SYNC));
  create_file(root_, "cloud.bin", 100);
  mount();

  FILE* holder = ::popen(("exec timeout -s KILL 20 sh -c 'exec 3< " + quoted(root_ / "open.txt") +
                          "; echo held; read -r x'").c_str(), "w");
  ASSERT_TRUE(holder);
  // Wait (bounded) until the holder has the file open through the mount.
  bool held = false;
  for (int i = 0; i < 200 && !held; ++i) {
    auto dehydrated = layer_->update_placeholder(root_ / "open.txt", std::nullopt, std::nullopt,
                                                 CF_UPDATE_FLAG_VERIFY_IN_SYNC | CF_UPDATE_FLAG_DEHYDRATE);
    ASSERT_FALSE(dehydrated && i > 0) << "freed while a program held the file";
    if (dehydrated) break;  // the holder was not there yet; nothing to compare
    held = code_of(dehydrated) == hresult_from_win32(ERROR_CLOUD_FILE_IN_USE);
    if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(held);
  EXPECT_EQ(content(*layer_->storage_path(root_ / "open.txt")), "local data");

  const auto start = std::chrono::steady_clock::now();
  (void)mount_->unmount();
  mount_.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15)) << "unmounting waited without bound";
  ::pclose(holder);

  // What the in-place mode holds: the plain data as it is, the cloud-only file without permissions.
  EXPECT_EQ(content(root_ / "open.txt"), "local data");
  struct stat st;
  ASSERT_EQ(::stat((root_ / "cloud.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0u);
  EXPECT_TRUE(listed(root_ / "cloud.bin")->file_attributes & FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS);
}

// A process that ended without unmounting leaves a dead mount; the next start clears it and
// finds the tree where it was.
TEST_F(FuseFrontTest, AStaleMountIsClearedAtTheNextStart) {
  std::ofstream(root_ / "mine.txt") << "kept";
  mount();
  const auto backing = backing_folder_for(layer_->state_dir(), root_);
  EXPECT_EQ(content(backing / "mine.txt"), "kept");
  EXPECT_EQ(run("cat " + quoted(root_ / "mine.txt")).output, "kept");
  // As a crash leaves it: the mount gone dead under the folder, the tree still in the backing.
  ASSERT_EQ(run("fusermount3 -u -z -q -- " + quoted(root_)).status, 0);
  ASSERT_TRUE(restore_sync_folder(root_, backing));
  EXPECT_EQ(content(root_ / "mine.txt"), "kept");
  EXPECT_FALSE(std::filesystem::exists(backing));
  (void)mount_->unmount();  // the layer's side of the old mount
  mount_.reset();
  mount();
  EXPECT_EQ(run("cat " + quoted(root_ / "mine.txt")).output, "kept");
}

}  // namespace
}  // namespace vt::platform::testing
