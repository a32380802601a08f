#include "desktop/core/settings/utf8.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace vt::core {

std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    auto window = static_cast<int32_t>(std::min<size_t>(4, text.size() - pos));
    int32_t used = 0;
    UChar32 c = 0;
    U8_NEXT(text.data() + pos, used, window, c);
    if (c < 0) out += "\xEF\xBF\xBD";
    else out.append(text.substr(pos, static_cast<size_t>(used)));
    pos += static_cast<size_t>(used);
  }
  return out;
}

}  // namespace vt::core
