/*
 * Scales a byte count by 1,024 into the largest fitting unit and joins the number to the
 * translated unit name.
 */
#include "desktop/sync/activities/format_size.h"

#include <cstdio>

#include "base/translate.h"

namespace vt::sync {

std::string format_size(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " " + tr("Б");
  const std::string_view units[] = {tr_noop("КБ"), tr_noop("МБ"), tr_noop("ГБ")};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  // The last unit takes whatever is left: 2^40 bytes stop at 1024.0.
  while (value >= 1024.0 && unit + 1 < std::size(units)) {
    value /= 1024.0;
    ++unit;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", value);
  return std::string(text) + " " + tr(units[unit]);
}

}  // namespace vt::sync
