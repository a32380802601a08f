// Settling a conflict while the engine runs against the development service: the folder is
// changed as a program changes it, so the engine mirrors it on the service as the page's
// question promised.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "base/build_settings.h"
#include "desktop/commands/conflict_commands/conflict_resolve.h"
#include "desktop/commands/versions/version_commands.h"
#include "desktop/service/api/api_call.h"
#include "desktop/service/api/api_client.h"
#include "desktop/sync/engine/engine_service_testing.h"
#include "desktop/sync/local_changes/conflicts_file.h"
#include "desktop/sync/local_changes/local_change_parts.h"
#include "desktop/sync/mirror/empty_folders.h"
#include "desktop/sync/mirror/local_threads.h"
#include "desktop/sync/mirror/mirror_parts.h"
#include "desktop/sync/server_to_folder/apply_changes.h"
#include "desktop/sync/tables/file_index.h"
#include "desktop/sync/tables/identity.h"
#include "desktop/sync/uploads/local_pass.h"

namespace vt::commands {
namespace {

namespace fs = std::filesystem;

class ConflictResolveWithEngine : public sync::testing::ServiceEngineTest {
 protected:
  void SetUp() override {
    ServiceEngineTest::SetUp();
    with_parts([](sync::EngineParts& parts) {
      sync::fill_apply_parts(parts);
      sync::fill_upload_parts(parts);
      sync::fill_mirror_parts(parts);
      sync::fill_local_change_parts(parts);
    });
    sync::forget_conflicts();
    sign_in_default();
  }
  void TearDown() override {
    sync::sync_stop(app_, sync::Unregister::No);
    ASSERT_TRUE(sync::wait_local_threads(std::chrono::seconds(20)));
    sync::forget_conflicts();
    ServiceEngineTest::TearDown();
  }
  bool in_trash(const std::string& name) {
    auto listed = service::api_call("GET", "/trash");
    if (!listed) return false;
    for (const auto& item : (*listed)["items"])
      if (item["filename"] == name) return true;
    return false;
  }
};

TEST_F(ConflictResolveWithEngine, AnUploadedCopyDeletedByServerGoesToTheServicesTrash) {
  sync::sync_start(app_);
  ASSERT_TRUE(eventually([] { return sync::file_index_size() == 14; }));
  const fs::path docs = fs::canonical(sync_folder_) / "demo-site" / "docs";
  const fs::path path = docs / "readme.md", copy = docs / "readme (conflict).md";
  std::ofstream(temp_.path() / "mine.md") << "# My readme\n";
  ASSERT_EQ(std::system(("cp '" + (temp_.path() / "mine.md").string() + "' '" + copy.string() + "'").c_str()), 0);
  std::uint64_t id = 0;
  sync::with_conflicts([&](sync::ConflictList& list) {
    id = sync::next_conflict_id(list);
    list.push_back({id, path, copy, "2025-03-01 14:05", false});
  });
  // The copy went up as a file of its own.
  ASSERT_TRUE(eventually([&] {
    auto state = sync::read_placeholder_identity(*layer_, copy);
    return state && state->in_sync;
  }));

  ASSERT_TRUE(conflict_resolve_blocking(*layer_, *layer_, id, "server"));
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_TRUE(eventually([&] { return in_trash("readme (conflict).md"); })) << "the copy is in the service's trash";
  EXPECT_FALSE(in_trash("readme.md"));
}

// A restore passes its check while the file is in sync; an edit made before the restored content
// arrives through the feed is kept, as a conflict copy or on the service, never overwritten.
TEST_F(ConflictResolveWithEngine, AnEditMadeDuringARestoreIsNotLost) {
  sync::sync_start(app_);
  ASSERT_TRUE(eventually([] { return sync::file_index_size() == 14; }));
  const std::string url = std::string(build::kCdnBase) + "/demo-site/docs/readme.md";
  auto versions = service::api_call("GET", "/files/versions?url=" + sync::percent_encode_query(url));
  ASSERT_TRUE(versions);
  const std::int64_t version = (*versions)["versions"][0]["id"];
  const fs::path docs = fs::canonical(sync_folder_) / "demo-site" / "docs";
  PageServices services;
  services.cloud_files = layer_.get();
  ASSERT_TRUE(restore_version(app_, services, url, version));
  // A fetch the arriving change cuts short fails the write, which the user then saves again.
  ASSERT_TRUE(eventually([&] { return static_cast<bool>(layer_->write_file(docs / "readme.md", 0, "my edit, made meanwhile\n")); }));
  sync::WAKE = true;

  auto kept = [&] {
    std::error_code error;
    for (const auto& item : fs::directory_iterator(docs, error)) {
      if (item.path().filename() == "readme.md") continue;
      auto size = layer_->get_file_attributes(item.path());
      if (!size) continue;
      auto data = layer_->read_file(item.path(), 0, size->file_size);
      if (data && data->find("my edit, made meanwhile") != std::string::npos) return true;
    }
    service::HttpRequest request;
    request.url = service_->served_cdn_base() + "/demo-site/docs/readme.md";
    auto outcome = service::api_client()->send(request);
    const auto* reply = service::reply_of(outcome);
    return reply && reply->body.find("my edit, made meanwhile") != std::string::npos;
  };
  EXPECT_TRUE(eventually(kept)) << "the edit is in a copy beside the file or on the service";
}

}  // namespace
}  // namespace vt::commands
