// The scan keeps the listing of a folder in which nothing waited while the layer's stamp of it
// stays the same. Whatever a program changes there, by whichever way, must still be found.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>

#include "base/fake_clock.h"
#include "desktop/core/i18n/i18n.h"
#include "desktop/sync/engine_parts/relay_cloud_files_testing.h"
#include "desktop/sync/uploads/local_scan.h"
#include "desktop/sync/uploads/uploads_testing.h"
#include "desktop/upload/exclusions/exclusions.h"
#include "platform/cloud_files/fuse_front.h"
#include "platform/cloud_files/fuse_testing.h"

namespace vt::sync {
namespace {

namespace cf = platform;
using testing::SyncFolder;

// Lets every delete and rename go ahead, and keeps the targets of the renames it heard of.
class AcceptingProvider {
 public:
  explicit AcceptingProvider(cf::LocalCloudFiles& layer) : layer_(layer) {}
  std::vector<cf::CallbackRegistration> table() {
    auto accept = [this](cf::CF_OPERATION_TYPE type) {
      return [this, type](const cf::CallbackInfo& info, const cf::CallbackParameters& params) {
        (void)layer_.execute(cf::OperationInfo{type, info.connection_key, info.transfer_key, info.request_key},
                             cf::AckParameters{cf::STATUS_SUCCESS});
        if (const auto* rename = std::get_if<cf::RenameParameters>(&params)) {
          std::lock_guard lock(mutex_);
          renamed_to_.push_back(rename->target_path);
          heard_.notify_all();
        }
      };
    };
    return {{cf::CF_CALLBACK_TYPE_NOTIFY_DELETE, accept(cf::CF_OPERATION_TYPE_ACK_DELETE)},
            {cf::CF_CALLBACK_TYPE_NOTIFY_RENAME, accept(cf::CF_OPERATION_TYPE_ACK_RENAME)},
            {cf::CF_CALLBACK_TYPE_NONE, {}}};
  }
  // Whether a rename to `target` was heard of, waiting for it a generous while: the layer
  // calls on threads of its own.
  bool heard_rename_to(const std::string& target) {
    std::unique_lock lock(mutex_);
    return heard_.wait_for(lock, std::chrono::seconds(10), [&] {
      return std::find(renamed_to_.begin(), renamed_to_.end(), target) != renamed_to_.end();
    });
  }

 private:
  cf::LocalCloudFiles& layer_;
  std::mutex mutex_;
  std::condition_variable heard_;
  std::vector<std::string> renamed_to_;
};

// A sync folder whose files are all in step with the service, scanned until every folder is quiet.
class QuietFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    core::set_current_language("ru");
    upload::apply_exclude_patterns({});
    upload::apply_hidden_domains({});
  }
  void TearDown() override { upload::apply_exclude_patterns({}); }

  struct Setup {
    std::unique_ptr<SyncFolder> folder;
    std::unique_ptr<AcceptingProvider> provider;
    std::unique_ptr<cf::SyncFolderMount> mount;
    ScanMemory memory;
    int early = -1;  // a descriptor of site/img/a.jpg opened before the folder settled (and before a mount)
    ~Setup() {
      if (early >= 0) ::close(early);
      if (mount) (void)mount->unmount();
    }
    std::filesystem::path user(const std::string& relative) const { return folder->root() / relative; }
    // Where the file lies on the disk: the backing folder while mounted.
    std::filesystem::path disk(const std::string& relative) const {
      auto path = folder->layer().storage_path(user(relative));
      return path ? *path : std::filesystem::path();
    }
  };

  std::unique_ptr<Setup> settled(bool mounted) {
    auto setup = std::make_unique<Setup>();
    setup->folder = std::make_unique<SyncFolder>();
    SyncFolder& folder = *setup->folder;
    setup->provider = std::make_unique<AcceptingProvider>(folder.layer());
    auto key = folder.layer().connect_sync_root(folder.root(), setup->provider->table(),
                                                cf::CF_CONNECT_FLAG_REQUIRE_FULL_FILE_PATH);
    EXPECT_TRUE(key);
    for (const std::string name : {"site/img/a.jpg", "site/img/b.jpg", "site/css/c.css"})
      folder.make_in_sync(folder.write(name, "one"), Target{"site", name.substr(5, 3), name.substr(9)}, 1);
    cf::PlaceholderCreateInfo cloud_only;
    cloud_only.relative_file_name = "cloud.jpg";
    cloud_only.fs_metadata.file_size = 10;
    cloud_only.file_identity = identity_blob({"site", "img", "cloud.jpg"}, 9);
    EXPECT_TRUE(folder.layer().create_placeholders(folder.root() / "site/img", {&cloud_only, 1}, cf::CF_CREATE_FLAG_NONE));
    setup->early = ::open(setup->user("site/img/a.jpg").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    EXPECT_GE(setup->early, 0);
    if (mounted) {
      auto mount = cf::mount_sync_folder(folder.layer(), folder.root());
      EXPECT_TRUE(mount) << (mount ? "" : mount.error().message);
      if (mount) setup->mount = std::move(*mount);
    }
    EXPECT_TRUE(scan(*setup).jobs.empty());
    EXPECT_TRUE(scan(*setup).jobs.empty());
    // The precondition of every case: the folder is kept, not listed again.
    const std::size_t calls_before = folder.layer().calls().size();
    EXPECT_TRUE(scan(*setup).jobs.empty());
    const auto calls = folder.layer().calls();
    const std::string listing = "list_directory " + setup->user("site/img").string();
    EXPECT_EQ(std::count(calls.begin() + static_cast<std::ptrdiff_t>(std::min(calls_before, calls.size())), calls.end(),
                         listing),
              0)
        << "a settled folder was listed again";
    EXPECT_TRUE(setup->memory.quiet_folders.contains(setup->user("site/img")));
    return setup;
  }

  ScanResult scan(Setup& setup) {
    return scan_local_for_uploads(setup.memory, setup.folder->layer(), setup.folder->root(), KnownPaths{}, clock_);
  }
  // Two passes, since a file found changed waits one pass for it to stop changing.
  std::vector<std::string> jobs_after_change(Setup& setup) {
    std::vector<std::string> names;
    for (int pass = 0; pass < 2; ++pass)
      for (const auto& job : scan(setup).jobs)
        names.push_back(job.path.lexically_relative(setup.folder->root()).string());
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
  }

  FakeClock clock_;
};

TEST_F(QuietFolders, EveryChangeInASettledFolderIsFoundWhoeverMakesIt) {
  using Names = std::vector<std::string>;
  struct Case {
    const char* what;
    bool mounted;
    std::function<void(Setup&)> change;
    Names jobs;
    std::string renamed_to;  // a rename the provider must hear of, relative to the root
  };
  const auto append = [](const std::filesystem::path& path) { std::ofstream(path, std::ios::app) << " and more"; };
  const Case cases[] = {
      {"written in the folder itself", false, [&](Setup& s) { append(s.user("site/img/a.jpg")); }, {"site/img/a.jpg"}},
      {"written through a descriptor opened earlier", false,
       [](Setup& s) { ASSERT_EQ(::write(s.early, "!", 1), 1); }, {"site/img/a.jpg"}},
      {"written through the layer", false, [](Setup& s) { s.folder->edit(s.user("site/img/a.jpg"), "two"); },
       {"site/img/a.jpg"}},
      {"marked not in sync", false,
       [](Setup& s) {
         ASSERT_TRUE(s.folder->layer().set_in_sync_state(s.user("site/img/a.jpg"), cf::CF_IN_SYNC_STATE_NOT_IN_SYNC,
                                                         cf::CF_SET_IN_SYNC_FLAG_NONE));
       },
       {"site/img/a.jpg"}},
      {"created", false, [](Setup& s) { s.folder->write("site/img/new.jpg", "new"); }, {"site/img/new.jpg"}},
      {"moved in from outside the folder", false,
       [](Setup& s) {
         const auto outside = s.folder->root().parent_path() / "outside.jpg";
         std::ofstream(outside) << "from elsewhere";
         std::filesystem::rename(outside, s.user("site/css/moved.jpg"));
       },
       {"site/css/moved.jpg"}},
      {"deleted and made anew", false,
       [](Setup& s) {
         std::filesystem::remove(s.user("site/img/b.jpg"));
         s.folder->write("site/img/b.jpg", "other bytes");
       },
       {"site/img/b.jpg"}},
      {"a cloud-only file renamed by another program", false,
       [](Setup& s) { std::filesystem::rename(s.user("site/img/cloud.jpg"), s.user("site/img/cloud-2.jpg")); }, {},
       "site/img/cloud-2.jpg"},
      {"written through the mount", true, [&](Setup& s) { append(s.user("site/img/a.jpg")); }, {"site/img/a.jpg"}},
      {"written through a descriptor opened before the mount", true,
       [](Setup& s) { ASSERT_EQ(::write(s.early, "!", 1), 1); }, {"site/img/a.jpg"}},
      {"written in the backing folder while mounted", true, [&](Setup& s) { append(s.disk("site/css/c.css")); },
       {"site/css/c.css"}},
      {"created through the mount", true, [](Setup& s) { std::ofstream(s.user("site/img/new.jpg")) << "new"; },
       {"site/img/new.jpg"}},
      {"deleted and made anew through the mount", true,
       [](Setup& s) {
         std::filesystem::remove(s.user("site/img/b.jpg"));
         std::ofstream(s.user("site/img/b.jpg")) << "other bytes";
       },
       {"site/img/b.jpg"}},
      {"a cloud-only file renamed in the backing folder while mounted", true,
       [](Setup& s) { std::filesystem::rename(s.disk("site/img/cloud.jpg"), s.disk("site/img/cloud-2.jpg")); }, {},
       "site/img/cloud-2.jpg"},
      {"written after the unmount", true,
       [&](Setup& s) {
         ASSERT_TRUE(s.mount->unmount());
         append(s.user("site/css/c.css"));
       },
       {"site/css/c.css"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.mounted && !platform::testing::fuse_usable_for_tests()) continue;
    auto setup = settled(c.mounted);
    c.change(*setup);
    EXPECT_EQ(jobs_after_change(*setup), c.jobs);
    if (!c.renamed_to.empty())
      EXPECT_TRUE(setup->provider->heard_rename_to(setup->user(c.renamed_to).string()))
          << "the layer never heard of the rename";
  }
}

// What no watch sees (a store through a shared mapping, a write through a hard link outside the
// folder) is found by the listing every few minutes.
TEST_F(QuietFolders, AQuietFolderIsListedAgainAfterAWhile) {
  auto setup = settled(false);
  const std::string listing = "list_directory " + setup->user("site/img").string();
  auto listings = [&] {
    const auto calls = setup->folder->layer().calls();
    return std::count(calls.begin(), calls.end(), listing);
  };
  const auto before = listings();
  clock_.advance(kQuietFolderRelist - std::chrono::seconds(1));
  (void)scan(*setup);
  EXPECT_EQ(listings(), before);
  clock_.advance(std::chrono::seconds(1));
  (void)scan(*setup);
  EXPECT_EQ(listings(), before + 1);
}

// While nothing in the whole folder changed, a pass does not even look at each folder's stamp:
// with a few hundred folders every three seconds, those looks were most of an idle client's work.
TEST_F(QuietFolders, ASettledTreeIsNotWalkedUntilSomethingInItChanges) {
  auto setup = settled(false);
  testing_relay::RelayCloudFiles relay(setup->folder->layer());
  relay.pass_stamps = true;
  auto stamps_in_scan = [&](std::vector<UploadJob>* jobs = nullptr) {
    const std::size_t before = relay.folder_stamps_taken;
    auto result = scan_local_for_uploads(setup->memory, relay, setup->folder->root(), KnownPaths{}, clock_);
    if (jobs) *jobs = result.jobs;
    return relay.folder_stamps_taken - before;
  };
  EXPECT_EQ(stamps_in_scan(), 0u);
  EXPECT_EQ(stamps_in_scan(), 0u);

  setup->folder->write("site/css/new.css", "new");
  EXPECT_GT(stamps_in_scan(), 0u) << "a change anywhere brings the walk back";
  std::vector<UploadJob> jobs;
  EXPECT_GT(stamps_in_scan(&jobs), 0u) << "the new file waits one pass, and its folder is walked meanwhile";
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs.front().path, setup->user("site/css/new.css"));
}

// A folder kept quiet still passes its subfolders through the exclusions as they are now.
TEST_F(QuietFolders, ExclusionsChangedMeanwhileApplyToTheSubfoldersOfAQuietFolder) {
  auto setup = settled(false);
  upload::apply_exclude_patterns({"css"});
  setup->folder->write("site/css/new.jpg", "new");
  EXPECT_EQ(jobs_after_change(*setup), std::vector<std::string>{});
  EXPECT_TRUE(setup->memory.quiet_folders.contains(setup->user("site"))) << "the folder above was not kept";
  upload::apply_exclude_patterns({});
  EXPECT_EQ(jobs_after_change(*setup), std::vector<std::string>{"site/css/new.jpg"});
}

}  // namespace
}  // namespace vt::sync
