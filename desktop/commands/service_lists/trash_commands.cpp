/*
 * Sends the trash page's requests from the blocking pool and, still inside the pool task, raises
 * the flags through which the sync engine learns of the change. A restore raises them when the
 * reply names restored entries, a purge on any successful reply; listing raises none.
 */
#include "desktop/commands/service_lists/trash_commands.h"

#include "desktop/core/i18n/i18n.h"
#include "desktop/core/log/log.h"
#include "desktop/service/api/api_call.h"
#include "desktop/sync/tables/engine_flags.h"

namespace vt::commands {

using Json = nlohmann::ordered_json;

Result<Json> trash_items(core::App& app) {
  return app.runtime.run_blocking([] { return service::api_call_ordered("GET", "/trash?limit=500"); });
}

Result<Json> trash_restore(core::App& app, const std::vector<std::int64_t>& ids) {
  return app.runtime.run_blocking([ids]() -> Result<Json> {
    auto reply = service::api_call_ordered("POST", "/trash/restore", nlohmann::json{{"ids", ids}});
    if (!reply) return reply.error();
    const Json& value = *reply;
    // A reply that is no object, or whose `restored` is missing, not an array or empty, goes back
    // to the page with nothing logged and no flag raised.
    if (value.is_object()) {
      auto restored = value.find("restored");
      if (restored != value.end() && restored->is_array() && !restored->empty()) {
        core::log_line(core::LogLevel::Ok,
                       core::tr("Восстановлено из корзины CDN: {count}", {{"count", std::to_string(restored->size())}}));
        // After the log line: the engine may act on the flags at once.
        sync::CURSOR_RESET = true;
        // Raised after CURSOR_RESET, so an engine that reacts to the wake already finds the reset
        // requested.
        sync::WAKE = true;
        sync::QUOTA_REFRESH = true;
      }
    }
    return reply;
  });
}

Result<Json> trash_purge(core::App& app, const std::vector<std::int64_t>& ids, bool all) {
  return app.runtime.run_blocking([ids, all]() -> Result<Json> {
    auto reply = service::api_call_ordered("DELETE", "/trash", nlohmann::json{{"all", all}, {"ids", ids}});
    if (reply) sync::QUOTA_REFRESH = true;
    return reply;
  });
}

}  // namespace vt::commands
