// The four limits of an account (bytes and files stored, bytes and uploads this month): the
// figures /quota reports and the test an upload must pass before it is stored.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/result.h"
#include "devservice/file_store.h"
#include "devservice/state.h"

namespace vt::devservice {

struct QuotaFigures {
  int64_t total_files = 0, total_bytes = 0;
  int64_t monthly_uploaded_files = 0, monthly_uploaded_bytes = 0;
  // 0: no limit.
  int64_t max_total_files = 0, max_total_bytes = 0;
  int64_t max_monthly_upload_files = 0, max_monthly_upload_bytes = 0;
};

// "2024-05" for a time in May 2024 (UTC): the month the monthly figures count.
std::string month_of(WallTime time);

QuotaFigures quota_figures(const Account& account, const Usage& stored, const std::string& month);

// {"usage": {...}, "quota": {...}, "remaining": {...}}; a remaining figure is null where there
// is no limit and never below 0.
nlohmann::ordered_json quota_json(const QuotaFigures& figures);

// Whether an upload of `size` bytes fits, replacing `replaced_size` bytes (0 for a new file).
// A refusal is status 507 naming the limit.
Status admit_upload(const QuotaFigures& figures, int64_t size, int64_t replaced_size, bool is_new);

}  // namespace vt::devservice
