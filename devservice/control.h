// The test-facing side of the development service: scripted answers that replace a route's
// normal reply, and the log of every request the service received.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vt::devservice {

// One scripted answer. It matches a request by listener ("api", "upload" or empty for both),
// method and path ("*" at the end matches any rest of the path). `times` < 0 means until cleared.
struct Rule {
  std::string listener{};
  std::string method{};
  std::string path{};
  int status = 200;
  std::string body{};
  std::string content_type = "application/json";
  int delay_ms = 0;       // wait before answering
  bool drop = false;      // send the headers, then close without a body
  int stall_ms = 0;       // send the headers and half the body, then wait this long before the rest
  int trickle_ms = 0;     // send the body one byte at a time, this long apart
  std::map<std::string, std::string> headers{};  // extra reply headers (a redirect's Location)
  int times = -1;
};

struct LoggedRequest {
  std::string listener;
  std::string method;
  std::string path;
  std::string query;  // raw query string, without '?'
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

class Control {
 public:
  void add_rule(Rule rule);
  void clear_rules();
  // The first live rule for this request, consuming one of its uses.
  std::optional<Rule> take_rule(const std::string& listener, const std::string& method, const std::string& path);

  void log(LoggedRequest request);
  std::vector<LoggedRequest> requests() const;
  void clear_requests();

 private:
  mutable std::mutex mutex_;
  std::vector<Rule> rules_;
  std::vector<LoggedRequest> log_;
};

Rule rule_from_json(const nlohmann::json& j);
nlohmann::json to_json(const LoggedRequest& request);

}  // namespace vt::devservice
