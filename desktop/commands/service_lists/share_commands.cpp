/*
 * Sends the shares page's requests from the runtime's blocking pool; each command waits for its
 * reply and hands a failure back as it came. Creation gets its payload from share_body and, once
 * the pool task has ended, goes on to put the new link on the clipboard. Removal keeps just the
 * success or failure of its request.
 */
#include "desktop/commands/service_lists/share_commands.h"

#include "desktop/commands/page_services/text_rules.h"
#include "desktop/service/api/api_call.h"
#include "desktop/shell/link_copy/link_copy.h"

namespace vt::commands {

using Json = nlohmann::ordered_json;

namespace {

std::string share_path(std::int64_t id) { return "/shares/" + std::to_string(id); }

template <class T>
nlohmann::json or_null(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

nlohmann::json share_body(const NewShare& share) {
  nlohmann::json body = nlohmann::json::object();  // members in name order, as the service expects
  body["max_downloads"] = or_null(share.max_downloads);
  // The trim serves the test alone: "   " goes as null, while " report " is sent with its spaces.
  body["name"] = share.name && !trim_unicode_space(*share.name).empty() ? nlohmann::json(*share.name) : nullptr;
  // A password of spaces is not empty, so it is sent as it stands.
  body["password"] = share.password && !share.password->empty() ? nlohmann::json(*share.password) : nullptr;
  body["ttl_seconds"] = or_null(share.ttl);
  body["url"] = share.url;
  return body;
}

Result<Json> shares_list(core::App& app) {
  return app.runtime.run_blocking([] { return service::api_call_ordered("GET", "/shares?limit=500"); });
}

Result<Json> share_create(core::App& app, const NewShare& share) {
  // The body is built in the capture, before the task starts, so the task owns its data and does
  // not refer to `share`.
  auto reply = app.runtime.run_blocking(
      [body = share_body(share)] { return service::api_call_ordered("POST", "/shares", body); });
  if (!reply) return reply.error();
  // On the runtime, never on the blocking pool: the clipboard belongs to the shell.
  const Json::json_pointer link_at("/share/url");
  // at() throws on a path that does not exist, hence the checks before it. A reply without a link
  // string is still a success; the clipboard is then left alone.
  if (reply->is_object() && reply->contains(link_at) && reply->at(link_at).is_string()) {
    (void)shell::write_clipboard(app, reply->at(link_at).get<std::string>());
  }
  return reply;
}

Result<Json> share_update(core::App& app, std::int64_t id, const nlohmann::json& patch) {
  return app.runtime.run_blocking([id, patch] { return service::api_call_ordered("PATCH", share_path(id), patch); });
}

Status share_remove(core::App& app, std::int64_t id) {
  auto reply = app.runtime.run_blocking([id] { return service::api_call_ordered("DELETE", share_path(id)); });
  if (!reply) return reply.error();
  return ok();
}

}  // namespace vt::commands
