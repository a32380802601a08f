#include "devservice/router.h"

#include <algorithm>
#include <cctype>
#include <thread>

namespace vt::devservice {
namespace {

void answer_with_rule(const Rule& rule, httplib::Response& res) {
  if (rule.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(rule.delay_ms));
  res.status = rule.status;
  for (const auto& [name, value] : rule.headers) res.set_header(name, value);
  if (rule.drop) {
    // Headers promise a body that never comes: the client sees the connection close mid-reply.
    res.set_content_provider(std::max<size_t>(rule.body.size(), 1), rule.content_type,
                             [](size_t, size_t, httplib::DataSink&) { return false; });
    return;
  }
  if (rule.stall_ms > 0) {
    const std::string body = rule.body.empty() ? std::string(64, ' ') : rule.body;
    const int stall_ms = rule.stall_ms;
    res.set_content_provider(body.size(), rule.content_type,
                             [body, stall_ms](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset == 0) {
                                 size_t half = body.size() / 2;
                                 sink.write(body.data(), half);
                                 return true;
                               }
                               std::this_thread::sleep_for(std::chrono::milliseconds(stall_ms));
                               sink.write(body.data() + offset, body.size() - offset);
                               return true;
                             });
    return;
  }
  if (rule.trickle_ms > 0 && !rule.body.empty()) {
    const std::string body = rule.body;
    const int trickle_ms = rule.trickle_ms;
    res.set_content_provider(body.size(), rule.content_type,
                             [body, trickle_ms](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset > 0) std::this_thread::sleep_for(std::chrono::milliseconds(trickle_ms));
                               return sink.write(body.data() + offset, 1);
                             });
    return;
  }
  res.set_content(rule.body, rule.content_type);
}

}  // namespace

Router::Handler Router::wrap(Handler handler) {
  return [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
    LoggedRequest logged{listener_, req.method, req.path, {}, {}, req.body};
    auto query_start = req.target.find('?');
    if (query_start != std::string::npos) logged.query = req.target.substr(query_start + 1);
    for (const auto& [name, value] : req.headers) {
      std::string lower = name;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      logged.headers[lower] = value;
    }
    context_.control.log(std::move(logged));
    if (auto rule = context_.control.take_rule(listener_, req.method, req.path)) {
      answer_with_rule(*rule, res);
      return;
    }
    handler(req, res);
  };
}

void Router::get(const std::string& pattern, Handler handler) { server_.Get(pattern, wrap(std::move(handler))); }
void Router::post(const std::string& pattern, Handler handler) { server_.Post(pattern, wrap(std::move(handler))); }
void Router::put(const std::string& pattern, Handler handler) { server_.Put(pattern, wrap(std::move(handler))); }
void Router::patch(const std::string& pattern, Handler handler) { server_.Patch(pattern, wrap(std::move(handler))); }
void Router::del(const std::string& pattern, Handler handler) { server_.Delete(pattern, wrap(std::move(handler))); }

void Router::not_found_for_the_rest() {
  auto missing = [](const httplib::Request&, httplib::Response& res) { send_detail(res, 404, "Not Found"); };
  get(".*", missing);
  post(".*", missing);
  put(".*", missing);
  patch(".*", missing);
  del(".*", missing);
}

void send_json(httplib::Response& res, int status, const nlohmann::json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

void send_detail(httplib::Response& res, int status, const std::string& detail) {
  send_json(res, status, {{"detail", detail}});
}

std::optional<KeyRecord> require_key(const httplib::Request& req, httplib::Response& res, State& state) {
  auto record = state.find_key(req.get_header_value("X-API-Key"));
  if (!record) send_detail(res, 401, "Invalid API key");
  return record;
}

}  // namespace vt::devservice
