// Test support for the server-to-folder side: the development service in-process with its demo
// account signed in, a registered and connected sync folder whose callbacks reach the engine's
// handlers, the apply step and the fetch filled in, deletes and renames agreed to (taking the
// engine's own marks), the conflict step recorded, and polls of the real change feed.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>

#include "desktop/service/api/api_client.h"
#include "desktop/sync/engine/change_feed.h"
#include "desktop/sync/engine/cloud_callbacks.h"
#include "desktop/sync/engine_parts/engine_testing.h"
#include "desktop/sync/paths/path_sets.h"
#include "desktop/sync/server_to_folder/apply_changes.h"
#include "desktop/sync/server_to_folder/placeholder_ops.h"
#include "desktop/sync/session/session.h"
#include "desktop/sync/tables/change_records.h"
#include "desktop/sync/tables/local_helpers.h"
#include "devservice/service.h"

namespace vt::sync::testing {

class ServerToFolder : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    local_edits_clear();
    (void)install_cloud_handlers(engine_cloud_handlers());
    std::filesystem::create_directories(sync_folder_);
    sync_folder_ = std::filesystem::canonical(sync_folder_);
    platform::SyncRootInfo info;
    info.id = "server-to-folder-test";
    info.path = sync_folder_.string();
    ASSERT_TRUE(layer_->register_sync_root(info));
    ASSERT_TRUE(layer_->connect_sync_root(sync_folder_, cloud_callback_table(*layer_),
                                          platform::CF_CONNECT_FLAG_REQUIRE_FULL_FILE_PATH));

    auto started = devservice::DevService::start(devservice::Options{temp_.path() / "service"});
    ASSERT_TRUE(started) << started.error().message;
    service_ = std::move(*started);
    auto key = service_->state().issue_key(service_->state().demo_account().id, "Тест", devservice::KeyKind::Plain);
    ASSERT_TRUE(key);
    key_ = *key;
    set_session(Session{service_->api_base(), key_});
    client_ = service::api_client();

    with_parts([this](EngineParts& parts) {
      fill_apply_parts(parts);
      parts.on_delete = [this](CloudNotice notice) { agree(notice); };
      parts.on_rename = [this](CloudNotice notice) { agree(notice); };
      parts.edit_conflict = [this](const std::filesystem::path&, const std::filesystem::path& path,
                                   const std::optional<Change>& change) -> Status {
        std::lock_guard lock(mutex_);
        conflicts_.push_back({path, change});
        return ok();
      };
    });
  }
  void TearDown() override {
    wait_for_remark_threads();
    EXPECT_TRUE(eventually([] { return running_handler_threads() == 0; }));
    clear_session();
    local_edits_clear();
    service_.reset();
    EngineTest::TearDown();
  }

  // The engine's own delete or rename goes ahead; a user's would reach the local change handling.
  void agree(const CloudNotice& notice) {
    (void)is_self_change(notice.path);
    (void)ack_cloud_operation(*layer_, notice, true);
  }

  // One poll from the cursor the last one left (a full listing the first time).
  Status pull() { return sync_pull_changes(*client_, service_->api_base(), key_, cursor_, sync_folder_); }
  // A later start of the client: nothing indexed, every file listed anew.
  Status pull_after_restart() {
    file_index_clear();
    cursor_.reset();
    return pull();
  }

  nlohmann::json control(const std::string& path, const nlohmann::json& body) {
    service::HttpRequest request;
    request.method = "POST";
    request.url = service_->control_base() + path;
    service::with_json_body(request, body);
    auto outcome = client_->send(request);
    const auto* reply = service::reply_of(outcome);
    EXPECT_TRUE(reply && reply->status == 200) << path << " " << body.dump() << " " << (reply ? reply->body : "");
    if (!reply) return {};
    return nlohmann::json::parse(reply->body, nullptr, false);
  }
  // Another device puts a file on the service; its record as the feed shows it.
  nlohmann::json put(const std::string& domain, const std::string& folder, const std::string& path,
                     const std::string& content, const std::string& name = "") {
    nlohmann::json spec{{"domain", domain}, {"folder", folder}, {"path", path}, {"content", content}};
    if (!name.empty()) spec["name"] = name;
    return control("/files", spec)["file"];
  }
  nlohmann::json move(std::int64_t id, const nlohmann::json& where) {
    nlohmann::json body = where;
    body["id"] = id;
    return control("/files/move", body)["file"];
  }
  void trash(std::int64_t id) { control("/files/delete", {{"id", id}}); }

  std::filesystem::path local(const std::string& relative) const { return sync_folder_ / relative; }
  bool exists(const std::filesystem::path& path) const { return layer_->get_file_attributes(path).has_value(); }
  std::string read(const std::filesystem::path& path) {
    auto attributes = layer_->get_file_attributes(path);
    if (!attributes) return "<missing>";
    auto data = layer_->read_file(path, 0, attributes->file_size);
    return data ? *data : "<failed: " + data.error().message + ">";
  }
  bool in_sync(const std::filesystem::path& path) {
    auto info = layer_->get_placeholder_info(path);
    return info && info->in_sync_state == platform::CF_IN_SYNC_STATE_IN_SYNC;
  }
  std::string identity(const std::filesystem::path& path) {
    auto info = layer_->get_placeholder_info(path);
    return info ? info->file_identity : "";
  }
  std::size_t conflict_count() {
    std::lock_guard lock(mutex_);
    return conflicts_.size();
  }

  std::unique_ptr<devservice::DevService> service_;
  std::string key_;
  std::unique_ptr<service::HttpClient> client_;
  std::optional<std::string> cursor_;
  std::mutex mutex_;
  std::vector<std::pair<std::filesystem::path, std::optional<Change>>> conflicts_;
};

}  // namespace vt::sync::testing
