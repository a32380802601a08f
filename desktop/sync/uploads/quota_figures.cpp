/*
 * Turns a parsed quota reply into plain values, keeping no state between calls. The remaining
 * figures are copied as they are found, while each row of kLimits pairs a used figure with its
 * limit and becomes one LimitUse. Both paths read through figure(), so a missing or ill-typed
 * number becomes an empty optional instead of an exception. A measured limit also passes through
 * percent_of(), and its result decides whether an alert joins the reading.
 */
#include "desktop/sync/uploads/quota_figures.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "base/translate.h"

namespace vt::sync {
namespace {

using nlohmann::json;

struct Limit {
  const char* kind;
  const char* used;
  const char* limit;
  std::string_view label;
};

// The row order is the order of figures.limits and of the alerts, and kind becomes the key that
// quota_reading.cpp stores warning levels under.
const Limit kLimits[] = {
    {"bytes", "/usage/total_bytes", "/quota/max_total_bytes", tr_noop("Место на CDN")},
    {"files", "/usage/total_files", "/quota/max_total_files", tr_noop("Число файлов на CDN")},
    {"month_bytes", "/usage/monthly_uploaded_bytes", "/quota/max_monthly_upload_bytes", tr_noop("Загрузка за месяц")},
    {"month_files", "/usage/monthly_uploaded_files", "/quota/max_monthly_upload_files",
     tr_noop("Число загрузок за месяц")},
};

// Only a whole number that fits 64 signed bits counts; anything else is absent.
std::optional<std::int64_t> figure(const json& reply, const char* pointer) {
  const json::json_pointer at(pointer);
  if (!reply.contains(at)) return std::nullopt;
  const json& value = reply.at(at);
  // The unsigned case must come first: is_number_integer() is true for unsigned values too, and
  // 18446744073709551615 would then be converted to a negative number.
  if (value.is_number_unsigned()) {
    const auto unsigned_value = value.get<std::uint64_t>();
    if (unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(unsigned_value);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

// A use past the limit shows as 100: the alert says "reached", not by how much.
std::uint32_t percent_of(std::int64_t used, std::int64_t limit) {
  // The caller guarantees a limit of at least 1, so the division is defined. Negative use counts
  // as 0, and rounding down keeps 799 of 1000 at 79, below the alert threshold.
  const double share = std::floor(static_cast<double>(std::max<std::int64_t>(used, 0)) / static_cast<double>(limit) * 100.0);
  if (!(share > 0)) return 0;
  if (share >= 100.0) return 100;
  return static_cast<std::uint32_t>(share);
}

}  // namespace

QuotaFigures read_quota_figures(const json& reply) {
  QuotaFigures figures;
  figures.reading.remaining_bytes = figure(reply, "/remaining/total_bytes");
  figures.reading.remaining_files = figure(reply, "/remaining/total_files");
  figures.reading.remaining_month_bytes = figure(reply, "/remaining/monthly_upload_bytes");
  figures.reading.remaining_month_files = figure(reply, "/remaining/monthly_upload_files");
  for (const Limit& limit : kLimits) {
    LimitUse use{limit.kind, limit.label};
    const auto used = figure(reply, limit.used);
    const auto most = figure(reply, limit.limit);
    if (used && most) {
      if (*most < 1) {
        use.state = LimitUse::State::Unlimited;
      } else {
        use.state = LimitUse::State::Measured;
        use.percent = percent_of(*used, *most);
        // Compared as integers, so rounding in the double arithmetic cannot decide whether the
        // limit is reached.
        use.reached = *used >= *most;
        if (use.percent >= 80)
          figures.reading.alerts.push_back(QuotaAlert{std::string(use.kind), use.percent, use.reached});
      }
    }
    // Pushed in the Unknown state too, so the caller can tell that a figure was absent and drop
    // its old level.
    figures.limits.push_back(use);
  }
  return figures;
}

}  // namespace vt::sync
