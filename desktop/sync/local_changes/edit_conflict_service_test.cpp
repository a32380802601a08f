// An edit made here while offline meets an edit another device made on the development
// service: both versions end up in the folder, and the file's own bytes, when opened, are the
// service's as its download gives them.
#include <gtest/gtest.h>

#include <fstream>

#include "desktop/core/lib/launch/launch_state.h"
#include "desktop/core/settings/accounts.h"
#include "desktop/sync/local_changes/conflicts_file.h"
#include "desktop/sync/local_changes/content_match.h"
#include "desktop/sync/local_changes/edit_conflict.h"
#include "desktop/sync/session/session.h"
#include "desktop/sync/tables/identity.h"
#include "platform/cloud_files/cf_types.h"
#include "platform/cloud_files/cloud_files.h"
#include "tests/devservice/file_api_fixture.h"

namespace vt::sync {
namespace {

using namespace platform;

class EditConflictServiceTest : public devservice::testing::FileApiTest {
 protected:
  void SetUp() override {
    FileApiTest::SetUp();
    core::set_data_dir(folder_.path() / "data");
    core::set_active_account("default");
    forget_conflicts();
    root_ = folder_.path() / "Sync";
    std::filesystem::create_directories(root_);
    layer_ = make_local_cloud_files({folder_.path() / "state", std::chrono::seconds(20)});
    SyncRootInfo info;
    info.id = "Varnotek.CDN!S-1-22-1-0!default";
    info.path = root_.string();
    info.allow_pinning = true;
    ASSERT_TRUE(layer_->register_sync_root(info));
    // The engine's fetch, reduced to what this test needs: the whole file from the service.
    CallbackRegistration fetch{CF_CALLBACK_TYPE_FETCH_DATA, [this](const CallbackInfo& cb, const CallbackParameters&) {
                                 auto identity = parse_identity(cb.file_identity);
                                 std::string body;
                                 if (identity) body = get("/download/" + identity->d + "/" + identity->f + "/" + identity->s).body;
                                 OperationInfo op{CF_OPERATION_TYPE_TRANSFER_DATA, cb.connection_key, cb.transfer_key,
                                                  cb.request_key};
                                 TransferDataParameters data{identity ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL,
                                                             std::as_bytes(std::span(body.data(), body.size())), 0,
                                                             static_cast<std::int64_t>(body.size())};
                                 (void)layer_->execute(op, data);
                               }};
    auto key = layer_->connect_sync_root(root_, {fetch, {CF_CALLBACK_TYPE_NONE, {}}}, CF_CONNECT_FLAG_REQUIRE_FULL_FILE_PATH);
    ASSERT_TRUE(key) << key.error().message;
    key_ = *key;
  }
  void TearDown() override {
    if (layer_) (void)layer_->disconnect_sync_root(key_);
    layer_.reset();
    forget_conflicts();
    FileApiTest::TearDown();
  }

  std::vector<Change> changes_since(std::optional<std::string>& cursor) {
    std::string path = "/sync/changes?limit=500";
    if (cursor) path += "&cursor=" + devservice::testing::query_encode(*cursor);
    auto reply = get(path);
    EXPECT_EQ(reply.status, 200) << reply.body;
    auto page = parse_changes_page(reply.body);
    EXPECT_TRUE(page) << page.error().message;
    if (!page) return {};
    cursor = page->next_cursor;
    return page->changes;
  }

  std::filesystem::path root_;
  std::unique_ptr<LocalCloudFiles> layer_;
  CF_CONNECTION_KEY key_ = 0;
};

TEST_F(EditConflictServiceTest, AnOfflineEditMeetingAnotherDevicesEditKeepsBothVersions) {
  put_file("demo-site", "news", "report.txt", "version one");
  std::optional<std::string> cursor;
  std::vector<Change> listed = changes_since(cursor);
  auto first = std::find_if(listed.begin(), listed.end(), [](const Change& c) { return c.stored_name == "report.txt"; });
  ASSERT_NE(first, listed.end());

  // The file as the engine left it: downloaded and in sync with version one.
  const auto path = root_ / "demo-site" / "news" / "report.txt";
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << "version one";
  ASSERT_TRUE(layer_->convert_to_placeholder(path, identity_blob(change_identity_parts(*first), first->id),
                                             CF_CONVERT_FLAG_MARK_IN_SYNC));

  // Offline, the user edits it; meanwhile another device puts a new version on the service.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "my offline edit";
  put_file("demo-site", "news", "report.txt", "version two, from the other device");
  std::vector<Change> changed = changes_since(cursor);
  ASSERT_EQ(changed.size(), 1u);
  ASSERT_EQ(changed[0].id, first->id);

  EditConflictTools tools{layer_.get(), layer_.get(), &system_clock(), [] { return "LAPTOP"; }};
  ASSERT_TRUE(handle_edit_conflict(tools, root_, path, changed[0]));

  ConflictList records;
  with_conflicts([&](ConflictList& list) { records = list; });
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].path, path);
  EXPECT_FALSE(records[0].gone);
  const std::string copy_name = records[0].copy.filename().string();
  EXPECT_EQ(copy_name.rfind("report (конфликт LAPTOP ", 0), 0u) << copy_name;
  EXPECT_EQ(copy_name.substr(copy_name.size() - 5), ").txt") << copy_name;
  std::ifstream copy(records[0].copy, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), "my offline edit");

  auto opened = layer_->read_file(path, 0, 1 << 20);
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(*opened, "version two, from the other device");
  EXPECT_EQ(layer_->get_placeholder_info(path)->in_sync_state, CF_IN_SYNC_STATE_IN_SYNC);

  // The record outlives the program.
  forget_conflicts();
  with_conflicts([&](ConflictList& list) { EXPECT_EQ(list, records); });
}

// The user's edit reached the service, but the client stopped before it recorded the reply: at
// the next start the record still names the other device's version while the service holds the
// edit as a newer one. The service's digest shows it is the same content: no conflict copy.
TEST_F(EditConflictServiceTest, AnEditWhoseUploadReplyWasLostIsNoConflictWithItself) {
  put_file("demo-blog", "css", "site.css", "from the other device");
  std::optional<std::string> cursor;
  std::vector<Change> listed = changes_since(cursor);
  auto first = std::find_if(listed.begin(), listed.end(), [](const Change& c) { return c.stored_name == "site.css"; });
  ASSERT_NE(first, listed.end());
  ASSERT_TRUE(first->etag);

  const auto path = root_ / "demo-blog" / "css" / "site.css";
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << "from the other device";
  ASSERT_TRUE(layer_->convert_to_placeholder(path, identity_blob(change_identity_parts(*first), first->id),
                                             CF_CONVERT_FLAG_MARK_IN_SYNC));
  ASSERT_TRUE(layer_->set_base_etag(path, *first->etag));
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "edited here";
  put_file("demo-blog", "css", "site.css", "edited here");  // what the lost upload stored
  std::vector<Change> changed = changes_since(cursor);
  ASSERT_EQ(changed.size(), 1u);
  ASSERT_NE(changed[0].etag, first->etag);

  set_session(Session{api(), key()});
  EditConflictTools tools{layer_.get(), layer_.get(), &system_clock(), [] { return "LAPTOP"; }, session_service_digest};
  ASSERT_TRUE(handle_edit_conflict(tools, root_, path, changed[0]));
  clear_session();

  with_conflicts([&](ConflictList& list) { EXPECT_TRUE(list.empty()); });
  for (const auto& item : std::filesystem::directory_iterator(path.parent_path()))
    EXPECT_EQ(item.path().filename(), "site.css") << "no copy beside the file";
  EXPECT_EQ(layer_->get_placeholder_info(path)->in_sync_state, CF_IN_SYNC_STATE_IN_SYNC);
  EXPECT_EQ(layer_->get_sync_state(path)->base_etag, changed[0].etag.value_or(""));
  std::ifstream kept(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "edited here");
}

}  // namespace
}  // namespace vt::sync
