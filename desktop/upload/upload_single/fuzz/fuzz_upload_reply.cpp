// libFuzzer entry for the service's answers to an upload: the first byte picks the status, the
// rest is the body. Reading never crashes, a 412 is always a conflict, and a stored name taken
// back from the reply's public link is a non-empty UTF-8 text, since it becomes a file name.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "desktop/core/i18n/i18n.h"
#include "desktop/core/settings/utf8.h"
#include "desktop/upload/upload_single/upload_reply.h"

namespace {

constexpr long kStatuses[] = {200, 201, 400, 401, 403, 404, 409, 412, 413, 429, 500, 503};

void check_stored_name(const vt::upload::UploadResp& resp) {
  const auto name = vt::upload::percent_decode_path(resp.url, "example.com", "docs", "https://cdn.example");
  if (name && (name->empty() || vt::core::valid_utf8(*name) != *name)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Through a dictionary, as most users see the texts.
  vt::core::set_current_language("en");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  vt::service::HttpReply reply;
  reply.status = kStatuses[data[0] % std::size(kStatuses)];
  reply.body.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  if (auto resp = vt::upload::parse_upload_resp(reply)) check_stored_name(*resp);
  if (!std::holds_alternative<vt::upload::Conflict>(vt::upload::parse_precondition_failed(reply))) std::abort();
  if (vt::upload::upload_error_text(reply).empty()) std::abort();
  return 0;
}
