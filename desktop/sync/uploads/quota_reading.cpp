/*
 * Fetches the quota reply, hands it to read_quota_figures(), and turns the result into warnings
 * and the published quota state. QUOTA_LEVELS remembers per kind how high the warnings have gone,
 * so a repeated reading at the same level stays quiet. read_quota() filters out failed replies
 * first, and apply_quota_reading() then updates levels, warns and publishes under one lock.
 */
#include "desktop/sync/uploads/quota_reading.h"

#include <mutex>

#include "desktop/core/i18n/i18n.h"
#include "desktop/core/log/log.h"
#include "desktop/core/log/notify.h"
#include "desktop/service/api/api_client.h"
#include "desktop/sync/tables/quota_state.h"
#include "desktop/sync/uploads/quota_figures.h"

namespace vt::sync {
namespace {

using nlohmann::json;

std::mutex QUOTA_LEVELS_LOCK;
std::map<std::string, std::uint32_t> QUOTA_LEVELS;

void warn(const LimitUse& use, std::uint32_t level) {
  const std::string what = core::tr(use.label);
  // The level is part of the key, so "quota:bytes:80" and "quota:bytes:95" count as separate
  // notices for notify_once().
  const std::string key = "quota:" + std::string(use.kind) + ":" + std::to_string(level);
  if (!use.reached) {
    const core::Placeholders pairs{{"what", what}, {"percent", std::to_string(use.percent)}};
    core::notify_once(key, core::tr("Лимит CDN почти исчерпан"), core::tr("{what}: занято {percent}%.", pairs));
    core::log_line(core::LogLevel::Warn, core::tr("{what}: занято {percent}%", pairs));
    return;
  }
  const core::Placeholders pairs{{"what", what}};
  core::notify_once(
      key, core::tr("Загрузка на CDN приостановлена"),
      core::tr("{what}: лимит исчерпан. Новые файлы загрузятся, когда освободится место или вырастет лимит.", pairs));
  core::log_line(core::LogLevel::Warn, core::tr("{what}: лимит исчерпан, загрузка новых файлов приостановлена", pairs));
}

}  // namespace

void apply_quota_reading(const json& reply) {
  QuotaFigures figures = read_quota_figures(reply);
  // Held until the state is set, so two readings arriving together are applied one after the other
  // and levels and state come from the same reply.
  std::lock_guard levels_lock(QUOTA_LEVELS_LOCK);
  for (const LimitUse& use : figures.limits) {
    const std::string kind(use.kind);
    // Must precede the next test: an unlimited entry has percent 0 and would otherwise erase its
    // level.
    if (use.state == LimitUse::State::Unlimited) continue;  // the level warned about stays
    if (use.state == LimitUse::State::Unknown || use.percent < 80) {
      QUOTA_LEVELS.erase(kind);
      continue;
    }
    // The percentage is rounded down to a warning step: 96 gives 95. If use then falls to 85, the
    // step is 80 while 95 is stored, so nothing is warned and 95 stays. Only a fall below 80 or an
    // unknown figure erases the entry and lets the warnings start again.
    const std::uint32_t level = use.reached ? 100 : use.percent >= 95 ? 95 : 80;
    auto known = QUOTA_LEVELS.find(kind);
    if (known != QUOTA_LEVELS.end() && known->second >= level) continue;
    QUOTA_LEVELS[kind] = level;
    warn(use, level);
  }
  set_quota_state(std::move(figures.reading));
}

void read_quota(EngineRun& run) {
  if (!run.client) return;
  service::HttpRequest request;
  request.url = run.base + "/quota";
  service::with_api_key_engine(request, run.key);
  service::HttpOutcome outcome = run.client->send(request);
  const service::HttpReply* reply = service::reply_of(outcome);
  if (!reply || reply->status < 200 || reply->status > 299) return;
  // With exceptions turned off, a malformed body comes back as a discarded value instead of
  // throwing.
  json body = json::parse(reply->body, nullptr, false);
  if (body.is_discarded()) return;
  apply_quota_reading(body);
}

std::map<std::string, std::uint32_t> quota_levels() {
  std::lock_guard lock(QUOTA_LEVELS_LOCK);
  return QUOTA_LEVELS;
}

void quota_levels_clear() {
  std::lock_guard lock(QUOTA_LEVELS_LOCK);
  QUOTA_LEVELS.clear();
}

}  // namespace vt::sync
