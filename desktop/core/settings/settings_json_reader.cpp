/*
 * Walks JSON text one byte at a time, keeping the line and column in step so that a fault can name
 * its place. Callers look at the next byte with peek(), pick the matching read method, and use the
 * open and next methods to move through objects and lists. The first fault is stored and makes
 * peek() give nothing from then on, so callers have to pass a false result straight up. Text is
 * checked and decoded as UTF-8 through ICU macros, and numbers are converted with from_chars after
 * their form has been checked here.
 */
#include "desktop/core/settings/settings_json_reader.h"

#include <unicode/utf.h>

#include <algorithm>
#include <charconv>
#include <vector>

namespace vt::core::settings_json {
namespace {

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofString = "EOF while parsing a string";

// Unknown members are skipped whatever they hold; the limit keeps a hostile file from
// exhausting memory with millions of nested brackets.
constexpr size_t kMaxSkipDepth = 128;

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// A code point that UTF-8 cannot carry, such as a surrogate, adds nothing; read_escape refuses
// lone surrogates before they get here.
void append_utf8(std::string& out, std::uint32_t code_point) {
  char buffer[4];
  int32_t length = 0;
  UBool error = false;
  U8_APPEND(buffer, length, 4, static_cast<UChar32>(code_point), error);
  if (!error) out.append(buffer, static_cast<size_t>(length));
}

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The shown byte stays untaken, which is what lets fail_next point at it with column_ + 1.
std::optional<char> Reader::peek() {
  if (failed()) return std::nullopt;
  while (!at_end()) {
    unsigned char c = current();
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return static_cast<char>(c);
    take();
  }
  return std::nullopt;
}

void Reader::take() {
  if (at_end()) return;
  if (input_[pos_] == '\n') {
    ++line_;
    column_ = 0;
  } else {
    ++column_;
  }
  ++pos_;
}

// The first fault wins: a caller further up that fails again on the way out does not replace the
// more exact message.
bool Reader::fail(std::string message) {
  if (!error_) error_ = ReadError{std::move(message), line_, column_};
  return false;
}

bool Reader::fail_next(std::string message) {
  if (!error_) error_ = ReadError{std::move(message), line_, column_ + 1};
  return false;
}

// Four digits build up from the left: 00e9 gives 14 * 16 + 9 = 233. Fewer than four is a fault.
bool Reader::read_hex4(std::uint32_t& value) {
  value = 0;
  for (int i = 0; i < 4; ++i) {
    if (at_end()) return fail(std::string(kEofString));
    int digit = hex_value(current());
    if (digit < 0) return fail_next("invalid escape");
    value = value * 16 + static_cast<std::uint32_t>(digit);
    take();
  }
  return true;
}

bool Reader::read_escape(std::string& out) {
  take();  // the backslash
  if (at_end()) return fail(std::string(kEofString));
  char c = input_[pos_];
  switch (c) {
    case '"': out.push_back('"'); break;
    case '\\': out.push_back('\\'); break;
    case '/': out.push_back('/'); break;
    case 'b': out.push_back('\b'); break;
    case 'f': out.push_back('\f'); break;
    case 'n': out.push_back('\n'); break;
    case 'r': out.push_back('\r'); break;
    case 't': out.push_back('\t'); break;
    case 'u': break;
    default: return fail_next("invalid escape");
  }
  take();
  if (c != 'u') return true;

  std::uint32_t unit = 0;
  if (!read_hex4(unit)) return false;
  // The unit's digits are already taken, so fail() puts the fault on the last of them.
  if (U16_IS_TRAIL(unit)) return fail("lone trailing surrogate in hex escape");
  if (!U16_IS_LEAD(unit)) {
    append_utf8(out, unit);
    return true;
  }
  // substr gives a shorter piece near the end of the input instead of reading past it; pos_ is
  // never beyond the size, so it does not throw.
  if (input_.substr(pos_, 2) != "\\u") {
    if (at_end()) return fail(std::string(kEofString));
    return fail_next("lone leading surrogate in hex escape");
  }
  take();
  take();
  std::uint32_t trail = 0;
  if (!read_hex4(trail)) return false;
  if (!U16_IS_TRAIL(trail)) return fail("lone leading surrogate in hex escape");
  append_utf8(out, U16_GET_SUPPLEMENTARY(unit, trail));
  return true;
}

bool Reader::read_string(std::string& out) {
  out.clear();
  take();  // the opening quote
  for (;;) {
    if (at_end()) return fail(std::string(kEofString));
    unsigned char c = current();
    if (c == '"') {
      take();
      return true;
    }
    if (c == '\\') {
      if (!read_escape(out)) return false;
      continue;
    }
    if (c < 0x20) return fail_next("control character (\\u0000-\\u001F) found while parsing a string");
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      take();
      continue;
    }
    // Only whole, shortest-form characters outside the surrogate range are text.
    int32_t length = static_cast<int32_t>(std::min<size_t>(4, input_.size() - pos_));
    // U8_NEXT moves `used` past the bytes it examined and gives a negative value for a cut,
    // overlong or surrogate sequence. The length limit keeps it inside the input when a character
    // is cut off at the end.
    int32_t used = 0;
    UChar32 decoded = 0;
    U8_NEXT(input_.data() + pos_, used, length, decoded);
    if (decoded < 0) return fail_next("invalid unicode code point");
    out.append(input_.substr(pos_, static_cast<size_t>(used)));
    // Taken byte by byte because columns count bytes: a two-byte letter moves the column by 2.
    for (int32_t i = 0; i < used; ++i) take();
  }
}

bool Reader::read_digits() {
  if (at_end()) return fail(std::string(kEofValue));
  if (!is_digit(current())) return fail_next("invalid number");
  while (!at_end() && is_digit(current())) take();
  return true;
}

// The kind follows the spelling, not the value: 7 is Unsigned, -7 and -0 are Negative, and 7.0 and
// 7e0 are Float. The integer readers in settings_parse.cpp rely on this to refuse the last two.
bool Reader::read_number(Number& out) {
  const size_t start = pos_;
  const bool negative = current() == '-';
  if (negative) take();
  if (at_end()) return fail(std::string(kEofValue));
  if (current() == '0') {
    take();
    // A leading zero must stand alone, so 0 and 0.5 pass and 01 is refused at the 1.
    if (!at_end() && is_digit(current())) return fail_next("invalid number");
  } else if (!read_digits()) {
    return false;
  }
  bool fractional = false;
  if (!at_end() && current() == '.') {
    take();
    if (!read_digits()) return false;
    fractional = true;
  }
  if (!at_end() && (current() == 'e' || current() == 'E')) {
    take();
    if (!at_end() && (current() == '+' || current() == '-')) take();
    if (!read_digits()) return false;
    fractional = true;
  }

  const char* first = input_.data() + start;
  const char* last = input_.data() + pos_;
  if (!fractional) {
    // Whole numbers beyond the 64-bit ranges are kept as floating point, like any reader
    // that has no wider integer.
    if (negative) {
      std::int64_t value = 0;
      if (std::from_chars(first, last, value).ec == std::errc()) {
        out = Number{Number::Kind::Negative, 0, value, 0};
        return true;
      }
    } else {
      std::uint64_t value = 0;
      // from_chars reports an overflow instead of wrapping: 18446744073709551615 still fits, and
      // one more falls through to the double conversion below.
      if (std::from_chars(first, last, value).ec == std::errc()) {
        out = Number{Number::Kind::Unsigned, value, 0, 0};
        return true;
      }
    }
  }
  double value = 0;
  // The form is already known to be valid, so what can fail here is the range, as with 1e400.
  if (std::from_chars(first, last, value).ec != std::errc()) return fail("number out of range");
  out = Number{Number::Kind::Float, 0, 0, value};
  return true;
}

// Checks the word alone and not what follows: in "nullx" the x is left for the next separator or
// end check to refuse.
bool Reader::read_literal(std::string_view word) {
  for (char expected : word) {
    if (at_end()) return fail(std::string(kEofValue));
    if (input_[pos_] != expected) return fail_next("expected ident");
    take();
  }
  return true;
}

bool Reader::open_object(bool& empty) {
  take();
  auto c = peek();
  if (!c) return fail(std::string(kEofObject));
  empty = *c == '}';
  if (empty) take();
  return true;
}

bool Reader::open_list(bool& empty) {
  take();
  auto c = peek();
  if (!c) return fail(std::string(kEofList));
  empty = *c == ']';
  if (empty) take();
  return true;
}

bool Reader::read_key(std::string& key) {
  auto c = peek();
  if (!c) return fail(std::string(kEofObject));
  if (*c != '"') return fail_next("key must be a string");
  return read_string(key);
}

bool Reader::read_colon() {
  auto c = peek();
  if (!c) return fail(std::string(kEofObject));
  if (*c != ':') return fail_next("expected `:`");
  take();
  return true;
}

bool Reader::next_in_object(bool& more) {
  auto c = peek();
  if (!c) return fail(std::string(kEofObject));
  if (*c == '}') {
    take();
    more = false;
    return true;
  }
  if (*c != ',') return fail_next("expected `,` or `}`");
  take();
  // If the input ends after the comma, peek() gives nothing, the comparison is false and `more` is
  // set; the next key read then reports the end of input.
  if (peek() == '}') return fail_next("trailing comma");
  more = true;
  return true;
}

bool Reader::next_in_list(bool& more) {
  auto c = peek();
  if (!c) return fail(std::string(kEofList));
  if (*c == ']') {
    take();
    more = false;
    return true;
  }
  if (*c != ',') return fail_next("expected `,` or `]`");
  take();
  if (peek() == ']') return fail_next("trailing comma");
  more = true;
  return true;
}

// `open` holds the bracket of each container still unfinished, innermost last. For {"a":[1,2]} it
// grows to "{[", loses the "[" at the list's end and the "{" at the object's end, and the empty
// stack ends the skip.
bool Reader::skip_value() {
  // Iterative, so that the depth of a skipped value costs heap, not stack.
  std::vector<char> open;
  std::string scratch;
  for (;;) {
    // A value is due here.
    auto c = peek();
    if (!c) return fail(std::string(kEofValue));
    bool finished_value = true;
    switch (*c) {
      case '{':
      case '[': {
        // Tested before the bracket is taken, so 128 containers may be open at once and the 129th
        // is refused even if it would be empty.
        if (open.size() >= kMaxSkipDepth) return fail_next("recursion limit exceeded");
        bool empty = false;
        if (*c == '{' ? !open_object(empty) : !open_list(empty)) return false;
        // An empty container has already taken its closing byte, so it counts as a finished value
        // and is not pushed. For a non-empty object the first key and colon are read here, leaving
        // a value due as in a list.
        if (!empty) {
          open.push_back(*c);
          finished_value = false;
          if (*c == '{' && (!read_key(scratch) || !read_colon())) return false;
        }
        break;
      }
      case '"':
        if (!read_string(scratch)) return false;
        break;
      case 't':
        if (!read_literal("true")) return false;
        break;
      case 'f':
        if (!read_literal("false")) return false;
        break;
      case 'n':
        if (!read_literal("null")) return false;
        break;
      default: {
        if (*c != '-' && !is_digit(static_cast<unsigned char>(*c))) return fail_next("expected value");
        Number ignored;
        if (!read_number(ignored)) return false;
      }
    }
    // Close every container that ends here, then go on with the next value due.
    while (finished_value) {
      if (open.empty()) return true;
      bool more = false;
      if (open.back() == '{') {
        if (!next_in_object(more)) return false;
        if (more && (!read_key(scratch) || !read_colon())) return false;
      } else if (!next_in_list(more)) {
        return false;
      }
      // Leaves only the inner loop; the outer one then reads the next element or member value.
      // Without a further value the container itself is complete, and its parent is looked at in
      // the next round.
      if (more) break;
      open.pop_back();
    }
  }
}

bool Reader::expect_end() {
  // peek() also gives nothing after a fault, which is why failed() still has to be asked below.
  if (peek()) return fail_next("trailing characters");
  return !failed();
}

}  // namespace vt::core::settings_json
