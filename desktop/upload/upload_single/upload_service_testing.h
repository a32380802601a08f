// Test fixture of the uploads that go through the development service: the service in-process,
// an upload routing whose built-in base is the service's API listener and whose direct host is
// its upload listener (on a fake clock), the signed-in session, and a way to read back what the
// service stored.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/fake_clock.h"
#include "desktop/core/log/log.h"
#include "desktop/service/api/api_client.h"
#include "desktop/service/api/api_test_service.h"
#include "desktop/service/host/host_routing.h"
#include "desktop/sync/session/session.h"
#include "desktop/sync/tables/engine_flags.h"

namespace vt::upload::testing {

class UploadServiceTest : public service::testing::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    core::clear_log();
    routing = std::make_unique<service::UploadRouting>(
        service::RoutingSetup{service().api_base(), "http", host_of(service().upload_base()), &clock});
    key = issue_key();
    sync::set_session(sync::Session{service().api_base(), key});
    sync::WAKE = false;
    sync::QUOTA_REFRESH = false;
    sync::UPLOAD_LIMIT = 0;
  }

  // The stored file's bytes, read back through the download route.
  std::string stored(const std::string& domain, const std::string& folder, const std::string& name) {
    service::HttpRequest request;
    request.url = service().api_base() + "/download/" + domain + "/" + folder + "/" + name;
    service::with_api_key(request, key);
    auto outcome = service::api_client()->send(request);
    const auto* reply = service::reply_of(outcome);
    if (!reply || reply->status != 200) return "<not stored>";
    return reply->body;
  }

  // Creates or overwrites a file of the demo site as another device would; its record (id,
  // url, etag).
  nlohmann::json put_file(const std::string& folder, const std::string& name, const std::string& content) {
    service::HttpRequest request;
    request.method = "POST";
    request.url = service().control_base() + "/files";
    service::with_json_body(request, {{"domain", "demo-site"}, {"folder", folder}, {"path", name},
                                      {"content", content}, {"if_exists", "overwrite"}});
    auto outcome = service::api_client()->send(request);
    const auto* reply = service::reply_of(outcome);
    EXPECT_TRUE(reply && reply->status == 200) << (reply ? reply->body : "no reply");
    if (!reply) return nullptr;
    auto body = nlohmann::json::parse(reply->body, nullptr, false);
    return body.is_object() ? body.value("file", nlohmann::json()) : nlohmann::json();
  }

  // The listeners ("api" or "upload") and paths of the requests since the last call.
  std::vector<std::string> seen() {
    std::vector<std::string> lines;
    for (const auto& request : requests()) lines.push_back(request.listener + " " + request.method + " " + request.path);
    service().control().clear_requests();
    return lines;
  }

  FakeClock clock;
  std::unique_ptr<service::UploadRouting> routing;
  std::string key;
};

}  // namespace vt::upload::testing
