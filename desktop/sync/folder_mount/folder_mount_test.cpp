#include "desktop/sync/folder_mount/folder_mount.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/fake_clock.h"
#include "desktop/core/settings/accounts.h"
#include "desktop/core/settings/settings.h"
#include "desktop/sync/engine/engine.h"
#include "desktop/sync/engine/engine_service_testing.h"
#include "desktop/sync/session/session.h"
#include "desktop/sync/tables/engine_flags.h"
#include "devservice/service.h"
#include "platform/cloud_files/fuse_front.h"
#include "platform/cloud_files/fuse_testing.h"
#include "platform/credentials_fake.h"
#include "platform/known_folders_fake.h"

namespace vt::sync {
namespace {

// The file system type mounted on `folder` ("" when none), from the mount table: asking the
// folder itself would wait on a mount that does not answer.
std::string mounted_type(const std::filesystem::path& folder) {
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line, found;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point, options, field;
    fields >> id >> parent >> device >> root >> point >> options;
    while (fields >> field && field != "-") {
    }
    std::string type;
    fields >> type;
    if (point == folder.string()) found = type;
  }
  return found;
}

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The engine of the signed-in account against the development service, with the client's own
// mounter (the FUSE front over the test's layer) unless a test replaces it.
class FolderMount : public testing::ServiceEngineTest {
 protected:
  void SetUp() override {
    ServiceEngineTest::SetUp();
    with_parts([this](EngineParts& parts) {
      // The layer stays the fixture's; only the mounter is the client's.
      fill_mount_parts(parts, std::shared_ptr<platform::LocalCloudFiles>(layer_.get(), [](auto*) {}));
    });
    sign_in_default();
  }

  // FUSE is there, or the test is skipped (failed where it is required).
  bool fuse_here() { return platform::testing::fuse_usable_for_tests(); }
  std::filesystem::path backing() const {
    return platform::backing_folder_for(layer_->state_dir(), std::filesystem::canonical(sync_folder_));
  }

};

TEST_F(FolderMount, TheRunningEngineMountsTheFolderForEveryProgramAndGivesItBackAtItsStop) {
  if (!fuse_here()) GTEST_SKIP() << "FUSE is not usable here";
  std::filesystem::create_directories(sync_folder_);
  { std::ofstream(sync_folder_ / "before.txt") << "kept"; }
  const std::string folder = std::filesystem::canonical(sync_folder_).string();

  sync_start(app_);
  ASSERT_TRUE(eventually([&] { return mounted_type(folder) == "fuse.vtcdn"; })) << "the folder was never mounted";
  EXPECT_TRUE(eventually([&] {
    const auto info = log_texts("info");
    return std::find(info.begin(), info.end(), "Папка доступна всем программам: " + folder) != info.end();
  }));
  // A program's file goes through the mount into the backing folder; the one there before
  // the start is seen through it.
  EXPECT_EQ(read_file(sync_folder_ / "before.txt"), "kept");
  { std::ofstream(sync_folder_ / "written.txt") << "by a program"; }
  EXPECT_EQ(read_file(backing() / "written.txt"), "by a program");

  sync_stop(app_, Unregister::No);
  EXPECT_EQ(mounted_type(folder), "");
  EXPECT_EQ(read_file(sync_folder_ / "before.txt"), "kept");
  EXPECT_EQ(read_file(sync_folder_ / "written.txt"), "by a program");
  EXPECT_FALSE(std::filesystem::exists(backing()));
  EXPECT_EQ(log_texts("error"), std::vector<std::string>{});
}

TEST_F(FolderMount, AFailedMountIsToldAndTheEngineGoesOnWithTheFolderInPlace) {
  with_parts([](EngineParts& parts) {
    parts.mount_folder = [](const std::filesystem::path&) -> Result<std::unique_ptr<platform::SyncFolderMount>> {
      return fail("/dev/fuse: нет устройства");
    };
  });
  sync_start(app_);
  const std::string folder = std::filesystem::canonical(temp_.path()).string() + "/Sync";
  const std::string told = "Облачные файлы папки " + folder + " не откроются в других программах: /dev/fuse: нет устройства";
  ASSERT_TRUE(eventually([&] {
    const auto warnings = log_texts("warn");
    return std::find(warnings.begin(), warnings.end(), told) != warnings.end();
  }));
  // Still polling: the mount is no reason to stop syncing.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(app_.state.sync_mutex);
    return app_.state.sync && app_.state.sync->engine_status->copy().last_sync.has_value();
  }));
  EXPECT_EQ(mounted_type(folder), "");
}

// A mount whose read-ahead stayed narrow (a user who is not root) works, only reads slower on a
// fast disk; the user is told once, not at every engine start.
TEST_F(FolderMount, ANarrowReadAheadIsToldOnceAProcess) {
  struct NarrowMount final : platform::SyncFolderMount {
    Status unmount() override { return ok(); }
    bool mounted() const override { return true; }
    bool read_ahead_widened() const override { return false; }
  };
  EngineParts parts;
  parts.mount_folder = [](const std::filesystem::path&) -> Result<std::unique_ptr<platform::SyncFolderMount>> {
    return std::unique_ptr<platform::SyncFolderMount>(std::make_unique<NarrowMount>());
  };
  EngineStatus status;
  FakeClock clock;
  const auto told = [&] {
    const auto lines = log_texts("info");
    return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.starts_with("Система не разрешила расширить упреждающее чтение папки ");
    });
  };
  for (int run = 0; run < 2; ++run) MountedFolder mounted(parts, sync_folder_, status, clock);
  EXPECT_EQ(told(), 1);
}

TEST_F(FolderMount, FilesLeftInTheBackingFolderByAnEarlierRunAreBackBeforeTheFolderIsUsed) {
  // What a run that died with its watchdog leaves: the tree in the backing folder, the sync
  // folder gone or empty. Without FUSE nothing is mounted afterwards, the files are back all
  // the same.
  std::filesystem::create_directories(sync_folder_);
  std::filesystem::create_directories(backing() / "sub");
  { std::ofstream(backing() / "sub" / "left.txt") << "left behind"; }
  with_parts([](EngineParts& parts) { parts.mount_folder = nullptr; });

  sync_start(app_);
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(sync_folder_ / "sub" / "left.txt"); }));
  EXPECT_EQ(read_file(sync_folder_ / "sub" / "left.txt"), "left behind");
  EXPECT_FALSE(std::filesystem::exists(backing()));
}

}  // namespace
}  // namespace vt::sync
