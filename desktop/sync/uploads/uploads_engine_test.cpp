// The whole engine against the development service: a file copied into the sync folder, as a
// user drops one there, reaches the service and becomes an in-sync placeholder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "base/fake_clock.h"
#include "desktop/core/app/app.h"
#include "desktop/core/settings/accounts.h"
#include "desktop/core/settings/settings.h"
#include "desktop/service/api/api_client.h"
#include "desktop/sync/engine/engine.h"
#include "desktop/sync/engine/engine_service_testing.h"
#include "desktop/sync/session/session.h"
#include "desktop/sync/tables/engine_flags.h"
#include "desktop/sync/tables/file_index.h"
#include "desktop/sync/tables/quota_state.h"
#include "desktop/sync/uploads/local_pass.h"
#include "devservice/service.h"
#include "platform/credentials_fake.h"
#include "platform/known_folders_fake.h"

namespace vt::sync {
namespace {

class UploadsEngine : public testing::ServiceEngineTest {
 protected:
  void SetUp() override {
    ServiceEngineTest::SetUp();
    with_parts([](EngineParts& parts) {
      fill_upload_parts(parts);
      // The feed's files go into the index only (placing them is another step's work), so the
      // engine knows the account's files and makes its local passes.
      parts.apply_changes = [](PullContext& pull, std::vector<Change>& changes) {
        for (const auto& change : changes)
          file_index_put(change.id, FileEntry{pull.folder / change.domain / change.folder.value_or("") / change.name,
                                              change.domain, change.folder.value_or(""), change.stored_name,
                                              change.updated_at, change.etag, change.size});
        return ok();
      };
    });
  }

};

TEST_F(UploadsEngine, AFileDroppedIntoTheFolderArrivesOnTheService) {
  sign_in_default();
  sync_start(app_);
  ASSERT_TRUE(eventually([] { return file_index_size() > 0; }));
  EXPECT_TRUE(eventually([] { return quota_state().has_value(); })) << "the engine reads the quota";

  const auto dropped = temp_.path() / "report.txt";
  std::ofstream(dropped, std::ios::binary) << "quarterly figures";
  std::filesystem::create_directories(sync_folder_ / "demo-site" / "img");
  const auto placed = std::filesystem::canonical(sync_folder_) / "demo-site" / "img" / "report.txt";
  ASSERT_EQ(std::system(("cp '" + dropped.string() + "' '" + placed.string() + "'").c_str()), 0);

  auto client = service::api_client();
  auto stored = [&] {
    service::HttpRequest request;
    request.url = service_->served_cdn_base() + "/demo-site/img/report.txt";
    auto outcome = client->send(request);
    const auto* reply = service::reply_of(outcome);
    return reply && reply->status == 200 ? reply->body : std::string();
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (stored().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(stored(), "quarterly figures");
  // The pass marks the placeholder in sync and then records it in the index; wait for both.
  ASSERT_TRUE(eventually([&] {
    auto state = read_placeholder_identity(*layer_, placed);
    return state && state->in_sync;
  }));
  EXPECT_TRUE(eventually([&] { return file_index_find_by_path(placed).has_value(); }));
}

}  // namespace
}  // namespace vt::sync
