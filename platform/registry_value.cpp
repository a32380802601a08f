// Builders and readers of registry values: the byte layouts Windows uses for each type.
#include <unicode/ustring.h>

#include "base/translate.h"
#include "platform/registry.h"

namespace vt::platform {
namespace {

// ICU is called twice: with no buffer to learn the length, then to fill a string of exactly that
// size. Malformed input becomes U+FFFD, so the conversion does not fail on it.
std::u16string to_utf16(std::string_view utf8) {
  if (utf8.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8WithSub(nullptr, 0, &length, utf8.data(), static_cast<int32_t>(utf8.size()),
                       0xFFFD, nullptr, &status);
  std::u16string out(static_cast<size_t>(length), u'\0');
  // The measuring call leaves a buffer overflow error in `status`, and ICU functions do nothing
  // when entered with an error set; without the reset the string would stay all zeros.
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), length, &length, utf8.data(),
                       static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &status);
  return out;
}

// Measures and fills like `to_utf16`; here an unpaired surrogate is what becomes U+FFFD.
std::string to_utf8(std::u16string_view utf16) {
  if (utf16.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strToUTF8WithSub(nullptr, 0, &length, utf16.data(), static_cast<int32_t>(utf16.size()),
                     0xFFFD, nullptr, &status);
  std::string out(static_cast<size_t>(length), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), length, &length, utf16.data(),
                     static_cast<int32_t>(utf16.size()), 0xFFFD, nullptr, &status);
  return out;
}

// Writes the low byte first whatever the machine's own byte order: U+0416 becomes 16 04.
void append_utf16le(std::vector<uint8_t>& data, std::u16string_view text) {
  for (char16_t unit : text) {
    data.push_back(static_cast<uint8_t>(unit & 0xFF));
    data.push_back(static_cast<uint8_t>(unit >> 8));
  }
}

RegValue text_value(uint32_t type, std::string_view utf8) {
  RegValue value{type, {}};
  append_utf16le(value.data, to_utf16(utf8));
  // The length is given explicitly because a view made from the literal alone would stop at the
  // null and be empty. "A" is stored as 41 00 00 00, and empty text as two zero bytes.
  append_utf16le(value.data, std::u16string_view(u"\0", 1));
  return value;
}

Failure not_text(uint32_t type) {
  return fail(tr("Параметр реестра имеет другой тип ({type})",
                       {{"type", std::to_string(type)}}),
              FailureKind::Parse, ERROR_BAD_FILE_TYPE);
}

}  // namespace

RegValue reg_sz(std::string_view utf8) { return text_value(REG_SZ, utf8); }
RegValue reg_expand_sz(std::string_view utf8) { return text_value(REG_EXPAND_SZ, utf8); }

RegValue reg_multi_sz(const std::vector<std::string>& strings) {
  RegValue value{REG_MULTI_SZ, {}};
  for (const auto& text : strings) {
    append_utf16le(value.data, to_utf16(text));
    append_utf16le(value.data, std::u16string_view(u"\0", 1));
  }
  // One more null closes the list: {"A", "B"} takes 4 + 4 + 2 = 10 bytes, and an empty list is
  // this null alone.
  append_utf16le(value.data, std::u16string_view(u"\0", 1));
  return value;
}

RegValue reg_dword(uint32_t number) {
  RegValue value{REG_DWORD, {}};
  // Lowest byte first, so 0x01020304 is stored as 04 03 02 01.
  for (int shift = 0; shift < 32; shift += 8) value.data.push_back((number >> shift) & 0xFF);
  return value;
}

RegValue reg_qword(uint64_t number) {
  RegValue value{REG_QWORD, {}};
  for (int shift = 0; shift < 64; shift += 8) value.data.push_back((number >> shift) & 0xFF);
  return value;
}

RegValue reg_binary(std::vector<uint8_t> bytes) { return RegValue{REG_BINARY, std::move(bytes)}; }

Result<std::string> reg_text(const RegValue& value) {
  if (value.type != REG_SZ && value.type != REG_EXPAND_SZ && value.type != REG_MULTI_SZ) {
    return not_text(value.type);
  }
  std::u16string units;
  // Stored data may have any length; `i + 1 < size` drops an odd last byte, and empty data gives
  // empty text.
  for (size_t i = 0; i + 1 < value.data.size(); i += 2) {
    units.push_back(static_cast<char16_t>(value.data[i] | (value.data[i + 1] << 8)));
  }
  while (!units.empty() && units.back() == u'\0') units.pop_back();
  // Runs after the trailing nulls are trimmed, so only the separators between strings turn into
  // line breaks: A, 0, B, 0, 0 reads as "A\nB". Done earlier, the terminators would become line
  // breaks at the end.
  if (value.type == REG_MULTI_SZ) {
    for (auto& unit : units) {
      if (unit == u'\0') unit = u'\n';
    }
  }
  return to_utf8(units);
}

// Fewer than four bytes is a failure; bytes past the fourth are ignored.
Result<uint32_t> reg_dword_number(const RegValue& value) {
  if (value.type != REG_DWORD || value.data.size() < 4) return not_text(value.type);
  // Each byte is widened to unsigned first: it would otherwise be promoted to int, and 0x80 or
  // more shifted by 24 does not fit there.
  return static_cast<uint32_t>(value.data[0]) | (static_cast<uint32_t>(value.data[1]) << 8) |
         (static_cast<uint32_t>(value.data[2]) << 16) | (static_cast<uint32_t>(value.data[3]) << 24);
}

}  // namespace vt::platform
