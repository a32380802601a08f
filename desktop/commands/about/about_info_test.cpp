/*
 * Runs service_api_version against a real HTTP server on a loopback port, served from a thread of
 * the test process. Each test sets the public fields before it asks, and the handler answers from
 * them and records the path and the user agent it saw. Creating the service returns only once the
 * server runs or has given up, and destroying it releases a stalled handler before joining the
 * thread.
 */
#include "desktop/commands/about/about_info.h"

#include <atomic>
#include <httplib.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace vt::commands {
namespace {

// A service whose GET "/version" answers as the test says, and records the paths it was asked.
class VersionService {
 public:
  VersionService() {
    // The pattern takes every path, so a wrongly built address shows up in `paths` instead of as a
    // plain 404.
    server_.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      paths.push_back(req.path);
      user_agent = req.get_header_value("User-Agent");
      if (stall) {
        // The wait gives up the mutex, so the destructor can take it to set `released`.
        released_.wait(lock, [this] { return released; });
        return;
      }
      res.status = status;
      res.set_content(body, "application/json");
    });
    // Binding before the thread starts makes the port known by the time base() is first called.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] {
      server_.listen_after_bind();
      // Ends the constructor's loop if listening fails at once and the server never counts as
      // running.
      listen_returned_ = true;
    });
    // The server counts as running only once its thread gets there, and a stop before that is
    // lost (the join in the destructor would wait forever): a loaded machine makes it likely.
    while (!server_.is_running() && !listen_returned_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~VersionService() {
    {
      // Released before the stop: a handler still waiting would keep the server's workers busy,
      // and the join would not return.
      std::lock_guard lock(mutex_);
      released = true;
    }
    released_.notify_all();
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  int status = 200;
  std::string body;
  bool stall = false;
  std::vector<std::string> paths;
  std::string user_agent;

 private:
  httplib::Server server_;
  std::atomic<bool> listen_returned_{false};
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable released_;
  bool released = false;
};

TEST(ServiceApiVersion, OnlyA200WithOneVersionTextCounts) {
  VersionService service;
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> version;
  };
  // The rows differ from the accepted first one in status, in the type or number of `version`
  // keys, or in the shape of the body; the nested key must not count.
  const Case cases[] = {
      {200, R"({"version":"1.2.3","name":"x"})", "1.2.3"},
      {201, R"({"version":"1.2.3"})", std::nullopt},
      {204, "", std::nullopt},
      {500, R"({"version":"1.2.3"})", std::nullopt},
      {200, R"({"name":"x"})", std::nullopt},
      {200, R"({"version":7})", std::nullopt},
      {200, R"({"version":"1","version":"2"})", std::nullopt},
      {200, R"({"inner":{"version":"1"},"version":"2"})", "2"},
      {200, "not json", std::nullopt},
      {200, R"(["version"])", std::nullopt},
  };
  for (const auto& c : cases) {
    service.status = c.status;
    service.body = c.body;
    EXPECT_EQ(service_api_version(service.base()), c.version) << c.status << " " << c.body;
  }
  // rfind from position 0 is a prefix test, here on the agent of the last request.
  EXPECT_EQ(service.user_agent.rfind("Varnotek-CDN-Desktop/", 0), 0u);
}

TEST(ServiceApiVersion, TrailingSlashesGoBeforeTheVersionPath) {
  VersionService service;
  service.body = R"({"version":"1.0.0"})";
  for (const std::string tail : {"", "/", "///"}) EXPECT_EQ(service_api_version(service.base() + tail), "1.0.0") << tail;
  // Without the trimming, the "///" tail would ask for "////version".
  EXPECT_EQ(service.paths, (std::vector<std::string>{"/version", "/version", "/version"}));
}

TEST(ServiceApiVersion, NoServiceOrNoAnswerGivesNone) {
  EXPECT_EQ(service_api_version("http://127.0.0.1:1"), std::nullopt);  // nothing listens there
  VersionService service;
  service.stall = true;
  // The short timeout spares the test the default 10 s.
  EXPECT_EQ(service_api_version(service.base(), std::chrono::milliseconds(200)), std::nullopt);
}

}  // namespace
}  // namespace vt::commands
