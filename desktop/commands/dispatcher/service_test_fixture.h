// Test support for the commands that reach the service: the command fixture signed in as the
// development service's demo account (in-process, on ephemeral ports), the service's request
// log by method and path, and a clipboard the test reads.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "desktop/commands/dispatcher/commands_test_fixture.h"
#include "desktop/sync/session/session.h"
#include "devservice/service.h"

namespace vt::commands::testing {

class ServiceCommandsTest : public CommandsTest {
 protected:
  void SetUp() override {
    auto started = devservice::DevService::start(devservice::Options{temp.path() / "service"});
    ASSERT_TRUE(started) << started.error().message;
    service = std::move(*started);
    auto key = service->state().issue_key("demo", "Test", devservice::KeyKind::Plain);
    ASSERT_TRUE(key);
    sync::set_session({service->api_base(), *key});
    app.write_clipboard = [this](const std::string& text) -> Status {
      if (clipboard_fails) return fail("clipboard busy");
      clipboard.push_back(text);
      return ok();
    };
  }
  void TearDown() override { sync::clear_session(); }

  // The requests the service received with this method and path, oldest first.
  std::vector<devservice::LoggedRequest> requests(const std::string& method, const std::string& path) {
    std::vector<devservice::LoggedRequest> found;
    for (auto& request : service->control().requests())
      if (request.method == method && request.path == path) found.push_back(std::move(request));
    return found;
  }
  std::size_t request_count() { return service->control().requests().size(); }

  // Answers the next request of the method and path with this status and body, once.
  void answer_once(const std::string& method, const std::string& path, int status, std::string body) {
    devservice::Rule rule;
    rule.method = method;
    rule.path = path;
    rule.status = status;
    rule.body = std::move(body);
    rule.times = 1;
    service->control().add_rule(rule);
  }

  std::unique_ptr<devservice::DevService> service;
  std::vector<std::string> clipboard;
  bool clipboard_fails = false;
};

}  // namespace vt::commands::testing
