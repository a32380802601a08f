// What one reply of GET /quota says, read without touching anything: the remaining figures that
// hold uploads back, and how much of each of the four limits is used. The engine's quota reading
// turns it into QUOTA_STATE, warnings and log lines.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/sync/tables/quota_state.h"

namespace vt::sync {

struct LimitUse {
  enum class State {
    Unknown,    // the reply lacks the used figure or the limit (or either is no whole number)
    Unlimited,  // a limit below 1: nothing to measure
    Measured,
  };
  std::string_view kind;   // "bytes", "files", "month_bytes", "month_files"
  std::string_view label;  // untranslated
  State state = State::Unknown;
  std::uint32_t percent = 0;  // Measured: the whole per cent used, 0 to 100
  bool reached = false;       // Measured: used at or above the limit
};

struct QuotaFigures {
  QuotaReading reading;  // the remaining figures, and an alert for each limit used 80 % or more
  std::vector<LimitUse> limits;  // the four limits in a fixed order
};

QuotaFigures read_quota_figures(const nlohmann::json& reply);

}  // namespace vt::sync
