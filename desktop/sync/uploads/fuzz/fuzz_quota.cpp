// libFuzzer entry for the quota reply: whatever the service reports, the four limits are read,
// every alert says a share from 80 to 100 per cent, and a limit reached says 100.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "desktop/sync/uploads/quota_figures.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto reply = nlohmann::json::parse(std::string_view(reinterpret_cast<const char*>(data), size), nullptr, false);
  if (reply.is_discarded()) return 0;
  const vt::sync::QuotaFigures figures = vt::sync::read_quota_figures(reply);
  if (figures.limits.size() != 4) std::abort();
  for (const auto& use : figures.limits) {
    if (use.percent > 100) std::abort();
    if (use.reached && use.percent != 100) std::abort();
  }
  for (const auto& alert : figures.reading.alerts)
    if (alert.percent < 80 || alert.percent > 100 || (alert.blocked && alert.percent != 100)) std::abort();
  return 0;
}
