// Test fixture: the development service in-process, in a private temp folder that is removed
// afterwards, with the session and the activity log reset around each test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/testing/temp_folder.h"
#include "desktop/core/i18n/i18n.h"
#include "desktop/sync/session/session.h"
#include "devservice/service.h"

namespace vt::service::testing {

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    auto started = devservice::DevService::start(devservice::Options{folder_.path()});
    ASSERT_TRUE(started) << started.error().message;
    service_ = std::move(*started);
    sync::clear_session();
    core::set_current_language("ru");
  }

  void TearDown() override {
    sync::clear_session();
    service_.reset();
  }

  devservice::DevService& service() { return *service_; }

  std::string issue_key() {
    auto key = service_->state().issue_key("demo", "Test", devservice::KeyKind::Plain);
    EXPECT_TRUE(key);
    return key.value_or("");
  }

  void script(devservice::Rule rule) { service_->control().add_rule(std::move(rule)); }

  std::vector<devservice::LoggedRequest> requests() { return service_->control().requests(); }

  // "host:port" of a listener base such as "http://127.0.0.1:4711".
  static std::string host_of(const std::string& base) { return base.substr(base.find("://") + 3); }

 private:
  vt::testing::TempFolder folder_{"vt-service"};
  std::unique_ptr<devservice::DevService> service_;
};

}  // namespace vt::service::testing
