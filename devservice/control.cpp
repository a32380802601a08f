#include "devservice/control.h"

namespace vt::devservice {
namespace {

bool path_matches(const std::string& pattern, const std::string& path) {
  if (!pattern.empty() && pattern.back() == '*')
    return path.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
  return pattern == path;
}

}  // namespace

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
    if (!it->listener.empty() && it->listener != listener) continue;
    if (!it->method.empty() && it->method != method) continue;
    if (!path_matches(it->path, path)) continue;
    Rule taken = *it;
    if (it->times > 0 && --it->times == 0) rules_.erase(it);
    return taken;
  }
  return std::nullopt;
}

void Control::log(LoggedRequest request) {
  std::lock_guard lock(mutex_);
  log_.push_back(std::move(request));
}

std::vector<LoggedRequest> Control::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

void Control::clear_requests() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

Rule rule_from_json(const nlohmann::json& j) {
  Rule rule;
  rule.listener = j.value("listener", "");
  rule.method = j.value("method", "");
  rule.path = j.value("path", "");
  rule.status = j.value("status", 200);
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
  return rule;
}

nlohmann::json to_json(const LoggedRequest& request) {
  return {{"listener", request.listener}, {"method", request.method}, {"path", request.path},
          {"query", request.query},       {"headers", request.headers}, {"body", request.body}};
}

}  // namespace vt::devservice
