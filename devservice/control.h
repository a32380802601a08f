// The test-facing side of the development service: scripted answers and faults that replace or
// shape a route's normal reply, and the log of every request the service received.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vt::devservice {

// One scripted answer. It matches a request by listener ("api", "upload" or empty for both),
// method and path ("*" at the end matches any rest of the path, elsewhere any text within one
// segment). `times` < 0 means until cleared.
// Without `pass` the rule answers in place of the route with `status` and `body`; with `pass`
// the route answers and the timing and breakage below shape its reply.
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
  bool pass = false;            // the route itself answers; the faults shape its reply
  long long cut_after = -1;     // send this many bytes of the body, then close the connection
  long long reset_after = -1;   // send this many bytes of the body, then reset the connection
  bool chunked = false;         // send the body in chunks, without a stated length
};

// A header value as the log keeps it. The account key travels in X-API-Key; the log keeps only
// its digest, which still compares equal to the raw key it was made from, as stored keys do.
class LoggedHeader {
 public:
  LoggedHeader() = default;
  static LoggedHeader plain(std::string value);
  static LoggedHeader digest_of(std::string_view secret);

  // The value, or "sha256:" and the hexadecimal digest for a secret.
  const std::string& text() const { return text_; }
  bool is_digest() const { return digest_; }

  friend bool operator==(const LoggedHeader& header, std::string_view value);
  friend std::ostream& operator<<(std::ostream& out, const LoggedHeader& header) { return out << header.text_; }

 private:
  std::string text_;
  bool digest_ = false;
};

// A part of a multipart body: its headers, its size and, for a part without a file name, its
// text (the first 64 KiB).
struct LoggedPart {
  std::string name;
  std::string filename;
  std::string content_type;
  long long size = 0;
  std::string text;
};

struct LoggedRequest {
  std::string listener;
  std::string method;
  std::string path;
  std::string query;  // raw query string, without '?'
  std::map<std::string, LoggedHeader> headers;  // names lower-cased
  std::string body;   // the first 64 KiB of a body that is not multipart
  long long body_size = 0;
  std::vector<LoggedPart> parts;
  uint64_t id = 0;
};

class Control {
 public:
  // The log keeps the newest requests only, so a long run does not grow without bound.
  static constexpr size_t kLogLimit = 20000;
  static constexpr size_t kBodyKept = 64 * 1024;

  void add_rule(Rule rule);
  void clear_rules();
  // The first live rule for this request, consuming one of its uses.
  std::optional<Rule> take_rule(const std::string& listener, const std::string& method, const std::string& path);

  // Returns the entry's id, through which a streamed body is added once it has been read.
  uint64_t log(LoggedRequest request);
  void add_body(uint64_t id, long long body_size, std::vector<LoggedPart> parts, std::string body);
  std::vector<LoggedRequest> requests() const;
  void clear_requests();

 private:
  mutable std::mutex mutex_;
  std::vector<Rule> rules_;
  std::deque<LoggedRequest> log_;
  uint64_t next_id_ = 1;
};

// Reads a rule; a member of the wrong type gives a message instead of a rule.
std::optional<Rule> rule_from_json(const nlohmann::json& j, std::string& error);
nlohmann::json to_json(const LoggedRequest& request);

}  // namespace vt::devservice
