// The one scan behind the texts that carry names to fill: "{name}" placeholders of translated
// texts and @NAME@ build tokens of the dictionary files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vt {

// Replaces each name written between `open_mark` and `close_mark` for which `value_of(name)`
// gives a value. A mark that opens no known name stays as written and the search goes on just
// after it, so "{{name}" and "a@b @NAME@" still fill.
template <class ValueOf>
std::string fill_marked_names(std::string_view text, char open_mark, char close_mark,
                              ValueOf value_of) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t open = text.find(open_mark, pos);
    if (open == std::string_view::npos) break;
    const size_t close = text.find(close_mark, open + 1);
    if (close == std::string_view::npos) break;
    const std::optional<std::string> value = value_of(text.substr(open + 1, close - open - 1));
    out.append(text.substr(pos, open - pos));
    if (value) {
      out.append(*value);
      pos = close + 1;
    } else {
      out.push_back(open_mark);
      pos = open + 1;
    }
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace vt
