/*
 * Repairs, tests and lower-cases UTF-8 text with ICU. The first two functions decode one code
 * point at a time and treat a negative result as ill-formed input. Lower-casing repairs the text
 * first, then goes through UTF-16, where ICU does its case mapping.
 */
#include "desktop/core/settings/utf8.h"

#include <unicode/uchar.h>

#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vt::core {

std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    // A UTF-8 character takes at most 4 bytes, so a window of that size is enough and keeps ICU's
    // 32-bit indexes in range however long the text is.
    auto window = static_cast<int32_t>(std::min<size_t>(4, text.size() - pos));
    int32_t used = 0;
    UChar32 c = 0;
    U8_NEXT(text.data() + pos, used, window, c);
    // On bad input U8_NEXT still moves past at least one byte, so the loop ends. For C3 22 it uses
    // only C3, and the quote is decoded next.
    if (c < 0) out += "\xEF\xBF\xBD";
    else out.append(text.substr(pos, static_cast<size_t>(used)));
    pos += static_cast<size_t>(used);
  }
  return out;
}

bool only_white_space(std::string_view text) {
  const auto length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
  // A text too long for a 32-bit index counts as not blank, without being read.
  if (static_cast<size_t>(length) != text.size()) return false;
  for (int32_t pos = 0; pos < length;) {
    UChar32 c = 0;
    U8_NEXT(text.data(), pos, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) return false;
  }
  return true;
}

std::string lower_case_full(std::string_view text) {
  const std::string valid = valid_utf8(text);
  if (valid.empty()) return valid;
  UErrorCode status = U_ZERO_ERROR;
  int32_t units = 0;
  // This call only measures and leaves an overflow status behind; ICU functions do nothing when
  // handed a failed status, hence the reset before the real conversion.
  u_strFromUTF8(nullptr, 0, &units, valid.data(), static_cast<int32_t>(valid.size()), &status);
  std::vector<UChar> wide(static_cast<size_t>(units));
  status = U_ZERO_ERROR;
  u_strFromUTF8(wide.data(), units, nullptr, valid.data(), static_cast<int32_t>(valid.size()), &status);
  if (U_FAILURE(status)) return valid;

  // The root locale: no Turkish dotless i and the like, but the Final_Sigma context applies.
  std::vector<UChar> lower(wide.size() + 8);
  status = U_ZERO_ERROR;
  int32_t length = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), wide.data(), units, "", &status);
  // Lower case can be longer than the source; the failed call still reports the length needed, so
  // one retry is enough.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    lower.resize(static_cast<size_t>(length));
    status = U_ZERO_ERROR;
    length = u_strToLower(lower.data(), length, wide.data(), units, "", &status);
  }
  if (U_FAILURE(status)) return valid;

  std::string out;
  int32_t bytes = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(nullptr, 0, &bytes, lower.data(), length, &status);
  out.resize(static_cast<size_t>(bytes));
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), bytes, nullptr, lower.data(), length, &status);
  if (U_FAILURE(status)) return valid;
  return out;
}

}  // namespace vt::core
