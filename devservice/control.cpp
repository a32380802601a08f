/*
 * Keeps the scripted rules and the request log behind one mutex, reads rules from JSON and writes
 * log entries to JSON. take_rule walks the rules in the order they were added and returns the
 * first match as a copy, so the caller can act on it without the lock. Logging takes two steps:
 * log stores the entry and returns an id, and add_body later fills in the body under that id.
 * Secrets enter a LoggedHeader as digests.
 */
#include "devservice/control.h"

#include "devservice/state.h"

namespace vt::devservice {
namespace {

// A "*" at the end matches any rest of the path; elsewhere it matches within one segment, so
// a rule can name one part of a session whose id it cannot know ("/upload/session/*/part/3").
bool path_matches(std::string_view pattern, std::string_view path) {
  auto star = pattern.find('*');
  if (star == std::string_view::npos) return pattern == path;
  if (path.substr(0, star) != pattern.substr(0, star)) return false;
  if (star + 1 == pattern.size()) return true;
  std::string_view rest = pattern.substr(star + 1);
  for (std::size_t skip = star; skip <= path.size(); ++skip) {
    if (path_matches(rest, path.substr(skip))) return true;
    if (skip < path.size() && path[skip] == '/') break;
  }
  return false;
}

}  // namespace

LoggedHeader LoggedHeader::plain(std::string value) {
  LoggedHeader header;
  header.text_ = std::move(value);
  return header;
}

LoggedHeader LoggedHeader::digest_of(std::string_view secret) {
  LoggedHeader header;
  header.text_ = "sha256:" + sha256_hex(std::string(secret));
  header.digest_ = true;
  return header;
}

bool operator==(const LoggedHeader& header, std::string_view value) {
  // A digest is compared by hashing the raw value given, so comparing it with the digest text
  // itself yields false.
  if (!header.digest_) return header.text_ == value;
  return header.text_ == "sha256:" + sha256_hex(std::string(value));
}

void Control::add_rule(Rule rule) {
  std::lock_guard lock(mutex_);
  rules_.push_back(std::move(rule));
}

void Control::clear_rules() {
  std::lock_guard lock(mutex_);
  rules_.clear();
}

std::optional<Rule> Control::take_rule(const std::string& listener, const std::string& method,
                                       const std::string& path) {
  std::lock_guard lock(mutex_);
  for (auto it = rules_.begin(); it != rules_.end(); ++it) {
    // An empty listener or method matches anything, but an empty path pattern equals only an empty
    // path.
    if (!it->listener.empty() && it->listener != listener) continue;
    if (!it->method.empty() && it->method != method) continue;
    if (!path_matches(it->path, path)) continue;
    // Copied before the count is touched, because erase destroys the rule. With times 2 the second
    // match removes it; a count that is not positive is never lowered.
    Rule taken = *it;
    if (it->times > 0 && --it->times == 0) rules_.erase(it);
    return taken;
  }
  return std::nullopt;
}

uint64_t Control::log(LoggedRequest request) {
  std::lock_guard lock(mutex_);
  request.id = next_id_++;
  log_.push_back(std::move(request));
  while (log_.size() > kLogLimit) log_.pop_front();
  return log_.back().id;
}

void Control::add_body(uint64_t id, long long body_size, std::vector<LoggedPart> parts, std::string body) {
  std::lock_guard lock(mutex_);
  // Searched from the newest end, where a body still being read most likely belongs. If the entry
  // was trimmed or cleared meanwhile, the body is dropped silently.
  for (auto it = log_.rbegin(); it != log_.rend(); ++it) {
    if (it->id != id) continue;
    it->body_size = body_size;
    it->parts = std::move(parts);
    it->body = std::move(body);
    return;
  }
}

std::vector<LoggedRequest> Control::requests() const {
  std::lock_guard lock(mutex_);
  return {log_.begin(), log_.end()};
}

void Control::clear_requests() {
  std::lock_guard lock(mutex_);
  // next_id_ keeps counting, so a late add_body for a cleared entry cannot hit a newer one.
  log_.clear();
}

std::optional<Rule> rule_from_json(const nlohmann::json& j, std::string& error) {
  if (!j.is_object()) {
    error = "a rule must be an object";
    return std::nullopt;
  }
  // value() falls back to the default for an absent member but throws when the type cannot
  // convert, which the catch turns into the error text.
  try {
    Rule rule;
    rule.listener = j.value("listener", "");
    rule.method = j.value("method", "");
    rule.path = j.value("path", "");
    rule.status = j.value("status", 200);
    // A body that is not a string is sent as its JSON text, so {"a":1} needs no escaping by the
    // caller.
    if (auto body = j.find("body"); body != j.end())
      rule.body = body->is_string() ? body->get<std::string>() : body->dump();
    rule.content_type = j.value("content_type", "application/json");
    rule.delay_ms = j.value("delay_ms", 0);
    rule.drop = j.value("drop", false);
    rule.stall_ms = j.value("stall_ms", 0);
    rule.trickle_ms = j.value("trickle_ms", 0);
    if (auto headers = j.find("headers"); headers != j.end() && headers->is_object())
      for (const auto& [name, value] : headers->items())
        if (value.is_string()) rule.headers[name] = value.get<std::string>();
    rule.times = j.value("times", -1);
    rule.pass = j.value("pass", false);
    rule.cut_after = j.value("cut_after", -1LL);
    rule.reset_after = j.value("reset_after", -1LL);
    rule.chunked = j.value("chunked", false);
    if (rule.status < 100 || rule.status > 599) {
      error = "status must be 100 to 599";
      return std::nullopt;
    }
    return rule;
  } catch (const nlohmann::json::exception& e) {
    error = std::string("a rule member has the wrong type: ") + e.what();
    return std::nullopt;
  }
}

nlohmann::json to_json(const LoggedRequest& request) {
  nlohmann::json headers = nlohmann::json::object();
  for (const auto& [name, value] : request.headers) headers[name] = value.text();
  nlohmann::json parts = nlohmann::json::array();
  for (const auto& part : request.parts)
    parts.push_back({{"name", part.name}, {"filename", part.filename}, {"content_type", part.content_type},
                     {"size", part.size}, {"text", part.text}});
  return {{"listener", request.listener}, {"method", request.method}, {"path", request.path},
          {"query", request.query},       {"headers", headers},         {"body", request.body},
          {"body_size", request.body_size}, {"parts", parts}};
}

}  // namespace vt::devservice
