/*
 * Applies text rules to UTF-8 strings. Trimming, splitting and cleaning walk the text by code
 * point with ICU and cut their results out of the original bytes, so what is kept is never
 * re-encoded. An ill-formed sequence decodes to a negative value, which they test before asking
 * for a character's properties.
 */
#include "desktop/commands/page_services/text_rules.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace vt::commands {
namespace {

// The code point at `at` and where the next one starts; an ill-formed byte reads as -1.
UChar32 next_code_point(std::string_view text, int32_t& at) {
  UChar32 c = 0;
  // U8_NEXT moves `at` forward even over ill-formed bytes, so the loops that call this always come
  // to an end.
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), at, static_cast<int32_t>(text.size()), c);
  return c;
}

}  // namespace

std::string trim_unicode_space(std::string_view text) {
  int32_t begin = 0;
  while (begin < static_cast<int32_t>(text.size())) {
    int32_t at = begin;
    UChar32 c = next_code_point(text, at);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = at;
  }
  int32_t end = static_cast<int32_t>(text.size());
  // The backward walk stops at `begin`; a text of white space alone leaves both equal and gives an
  // empty string.
  while (end > begin) {
    int32_t at = end;
    UChar32 c = 0;
    U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), begin, at, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = at;
  }
  return std::string(text.substr(begin, end - begin));
}

std::vector<std::string> split_unicode_words(std::string_view text) {
  std::vector<std::string> words;
  int32_t word_start = 0;
  int32_t at = 0;
  const auto size = static_cast<int32_t>(text.size());
  while (at < size) {
    const int32_t here = at;
    UChar32 c = next_code_point(text, at);
    if (c < 0 || !u_isUWhiteSpace(c)) continue;
    // In "a  b" the first space ends "a"; at the second, `here` and `word_start` are both 2, so no
    // empty word is added.
    if (here > word_start) words.emplace_back(text.substr(word_start, here - word_start));
    word_start = at;
  }
  if (size > word_start) words.emplace_back(text.substr(word_start));
  return words;
}

std::string unicode_lower(std::string_view text) {
  std::string out;
  // ICU lower-cases UTF-16, hence the conversion both ways. The byte length may change, and
  // ill-formed input comes back as U+FFFD.
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

bool eq_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

std::string clean_subfolder(std::string_view text) {
  std::string trimmed = trim_unicode_space(text);
  std::string_view rest = trimmed;
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);

  // Counts kept code points, not bytes: 80 Cyrillic letters take 160 bytes. Dropped characters do
  // not use up the limit.
  constexpr int kLimit = 80;
  std::string out;
  int kept = 0;
  int32_t at = 0;
  while (at < static_cast<int32_t>(rest.size()) && kept < kLimit) {
    const int32_t start = at;
    UChar32 c = next_code_point(rest, at);
    if (c < 0) continue;  // an ill-formed byte is no letter
    const int8_t category = u_charType(c);
    const bool keep = c == '-' || c == '_' || c == '/' || u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
                      category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER ||
                      category == U_OTHER_NUMBER;
    if (!keep) continue;
    out.append(rest.substr(start, at - start));
    ++kept;
  }
  return out;
}

}  // namespace vt::commands
