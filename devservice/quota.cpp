/*
 * Works out an account's usage against its limits, for the report and for admitting uploads.
 * quota_figures merges the account's own numbers with the counted storage into one set of figures,
 * which quota_json and admit_upload then read. The month passed in should come from month_of,
 * since it is compared as text with the one kept in the account.
 */
#include "devservice/quota.h"

#include <ctime>

namespace vt::devservice {
namespace {

nlohmann::json remaining(int64_t limit, int64_t used) {
  if (limit <= 0) return nullptr;
  // Usage can be above the limit, for example after the limit was lowered; the result then stays
  // at 0.
  return std::max<int64_t>(limit - used, 0);
}

Failure over(const std::string& what) { return fail("Quota exceeded: " + what, FailureKind::Refused, 507); }

}  // namespace

std::string month_of(WallTime time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d", (utc.tm_year + 1900) % 10000, utc.tm_mon + 1);
  return text;
}

QuotaFigures quota_figures(const Account& account, const Usage& stored, const std::string& month) {
  QuotaFigures figures;
  // A total set on the account takes precedence over what is actually stored.
  figures.total_files = account.total_files.value_or(stored.files);
  figures.total_bytes = account.total_bytes.value_or(stored.bytes);
  // Counters from another month count as 0 here; the account itself is not changed. An empty month
  // means the counters apply to whichever month is asked for.
  const bool this_month = account.month.empty() || account.month == month;
  figures.monthly_uploaded_files = this_month ? account.monthly_uploaded_files : 0;
  figures.monthly_uploaded_bytes = this_month ? account.monthly_uploaded_bytes : 0;
  figures.max_total_files = account.max_total_files;
  figures.max_total_bytes = account.max_total_bytes;
  figures.max_monthly_upload_files = account.max_monthly_upload_files;
  figures.max_monthly_upload_bytes = account.max_monthly_upload_bytes;
  return figures;
}

nlohmann::ordered_json quota_json(const QuotaFigures& f) {
  nlohmann::ordered_json reply;
  reply["usage"] = {{"total_files", f.total_files},
                    {"total_bytes", f.total_bytes},
                    {"monthly_uploaded_files", f.monthly_uploaded_files},
                    {"monthly_uploaded_bytes", f.monthly_uploaded_bytes}};
  reply["quota"] = {{"max_total_files", f.max_total_files},
                    {"max_total_bytes", f.max_total_bytes},
                    {"max_monthly_upload_files", f.max_monthly_upload_files},
                    {"max_monthly_upload_bytes", f.max_monthly_upload_bytes}};
  reply["remaining"] = {{"total_bytes", remaining(f.max_total_bytes, f.total_bytes)},
                        {"total_files", remaining(f.max_total_files, f.total_files)},
                        {"monthly_upload_bytes", remaining(f.max_monthly_upload_bytes, f.monthly_uploaded_bytes)},
                        {"monthly_upload_files", remaining(f.max_monthly_upload_files, f.monthly_uploaded_files)}};
  return reply;
}

// The first limit exceeded is the one named in the refusal, and reaching a limit exactly is
// allowed. With a limit of 100 bytes, 90 stored and 30 of them replaced, an upload of 40 gives 90
// - 30 + 40 = 100 and passes.
Status admit_upload(const QuotaFigures& f, int64_t size, int64_t replaced_size, bool is_new) {
  if (f.max_total_bytes > 0 && f.total_bytes - replaced_size + size > f.max_total_bytes) return over("storage space");
  if (is_new && f.max_total_files > 0 && f.total_files + 1 > f.max_total_files) return over("number of files");
  // The monthly limits give no credit for replaced bytes, and a replacement counts as one more
  // upload.
  if (f.max_monthly_upload_bytes > 0 && f.monthly_uploaded_bytes + size > f.max_monthly_upload_bytes)
    return over("monthly upload volume");
  if (f.max_monthly_upload_files > 0 && f.monthly_uploaded_files + 1 > f.max_monthly_upload_files)
    return over("monthly uploads");
  return ok();
}

}  // namespace vt::devservice
