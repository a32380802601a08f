#include "desktop/sync/uploads/quota_reading.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>

#include "desktop/core/i18n/i18n.h"
#include "desktop/core/log/log.h"
#include "desktop/core/log/notify.h"
#include "desktop/service/api/api_client.h"
#include "desktop/sync/tables/quota_state.h"

namespace vt::sync {
namespace {

using nlohmann::json;

struct Limit {
  const char* kind;
  const char* used;
  const char* limit;
  std::string_view label;
};

const Limit kLimits[] = {
    {"bytes", "/usage/total_bytes", "/quota/max_total_bytes", tr_noop("Место на CDN")},
    {"files", "/usage/total_files", "/quota/max_total_files", tr_noop("Число файлов на CDN")},
    {"month_bytes", "/usage/monthly_uploaded_bytes", "/quota/max_monthly_upload_bytes", tr_noop("Загрузка за месяц")},
    {"month_files", "/usage/monthly_uploaded_files", "/quota/max_monthly_upload_files",
     tr_noop("Число загрузок за месяц")},
};

std::mutex QUOTA_LEVELS_LOCK;
std::map<std::string, std::uint32_t> QUOTA_LEVELS;

// Only a whole number that fits 64 signed bits counts; anything else is absent.
std::optional<std::int64_t> figure(const json& reply, const char* pointer) {
  const json::json_pointer at(pointer);
  if (!reply.contains(at)) return std::nullopt;
  const json& value = reply.at(at);
  if (value.is_number_unsigned()) {
    const auto unsigned_value = value.get<std::uint64_t>();
    if (unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(unsigned_value);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::uint32_t percent_of(std::int64_t used, std::int64_t limit) {
  const double share = std::floor(static_cast<double>(std::max<std::int64_t>(used, 0)) / static_cast<double>(limit) * 100.0);
  if (!(share > 0)) return 0;
  if (share >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(share);
}

void warn(const Limit& limit, std::uint32_t level, std::uint32_t percent, bool reached) {
  const std::string what = core::tr(limit.label);
  const std::string key = "quota:" + std::string(limit.kind) + ":" + std::to_string(level);
  if (!reached) {
    const core::Placeholders pairs{{"what", what}, {"percent", std::to_string(percent)}};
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
  QuotaReading reading;
  reading.remaining_bytes = figure(reply, "/remaining/total_bytes");
  reading.remaining_files = figure(reply, "/remaining/total_files");
  reading.remaining_month_bytes = figure(reply, "/remaining/monthly_upload_bytes");
  reading.remaining_month_files = figure(reply, "/remaining/monthly_upload_files");

  std::lock_guard levels_lock(QUOTA_LEVELS_LOCK);
  for (const Limit& limit : kLimits) {
    const auto used = figure(reply, limit.used);
    const auto most = figure(reply, limit.limit);
    if (!used || !most) {
      QUOTA_LEVELS.erase(limit.kind);
      continue;
    }
    if (*most < 1) continue;  // no limit: the level warned about stays
    const std::uint32_t percent = percent_of(*used, *most);
    if (percent < 80) {
      QUOTA_LEVELS.erase(limit.kind);
      continue;
    }
    const bool reached = *used >= *most;
    reading.alerts.push_back(QuotaAlert{limit.kind, std::min<std::uint32_t>(percent, 100), reached});
    const std::uint32_t level = reached ? 100 : percent >= 95 ? 95 : 80;
    auto known = QUOTA_LEVELS.find(limit.kind);
    if (known != QUOTA_LEVELS.end() && known->second >= level) continue;
    QUOTA_LEVELS[limit.kind] = level;
    warn(limit, level, percent, reached);
  }
  set_quota_state(std::move(reading));
}

void read_quota(EngineRun& run) {
  if (!run.client) return;
  service::HttpRequest request;
  request.url = run.base + "/quota";
  service::with_api_key_engine(request, run.key);
  service::HttpOutcome outcome = run.client->send(request);
  const service::HttpReply* reply = service::reply_of(outcome);
  if (!reply || reply->status < 200 || reply->status > 299) return;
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
