/*
 * Reads typed values and whole records from a positioned JSON reader and words each type mismatch
 * as "invalid type: found, expected wanted". The single-value readers look at the next character,
 * take the value if it fits and otherwise hand over to reject_value. read_record_shape drives them
 * through a callback that gets a field number, so one body serves every record type. A false
 * result means the input is refused and the fault sits in the reader; outputs may then be partly
 * written and must not be used.
 */
#include "desktop/sync/tables/json_records.h"

#include <charconv>
#include <limits>
#include <vector>

namespace vt::sync::json_records {
namespace {

using core::settings_json::Number;

std::string describe_number(const Number& number) {
  switch (number.kind) {
    case Number::Kind::Unsigned: return "integer `" + std::to_string(number.unsigned_value) + "`";
    case Number::Kind::Negative: return "integer `" + std::to_string(number.negative_value) + "`";
    case Number::Kind::Float: {
      char buffer[64];
      // to_chars gives the shortest text that reads back as the same value, so 42.0 comes out as
      // "42". The ".0" added below keeps it recognisable as a float, while "1e+30" stays as it is.
      auto end = std::to_chars(buffer, buffer + sizeof buffer, number.float_value).ptr;
      std::string text(buffer, end);
      if (text.find_first_of(".e") == std::string::npos) text += ".0";
      return "floating point `" + text + "`";
    }
  }
  return {};
}

}  // namespace

// Consumes enough of the value to name it, which also sets the reported column. Of an object or
// array only the bracket is taken, so the fault points at its start; strings, literals and numbers
// are read whole, so it points at their end. A malformed value fails with the reader's own message
// instead.
bool reject_value(Reader& reader, std::string_view expected) {
  auto c = reader.peek();
  if (!c) return reader.fail("EOF while parsing a value");
  std::string found;
  switch (*c) {
    case '{':
      reader.take();
      found = "map";
      break;
    case '[':
      reader.take();
      found = "sequence";
      break;
    case '"': {
      std::string text;
      if (!reader.read_string(text)) return false;
      found = "string \"" + text + "\"";
      break;
    }
    case 't':
    case 'f': {
      const bool truth = *c == 't';
      if (!reader.read_literal(truth ? "true" : "false")) return false;
      found = truth ? "boolean `true`" : "boolean `false`";
      break;
    }
    case 'n':
      if (!reader.read_literal("null")) return false;
      found = "null";
      break;
    default: {
      // No JSON value starts with this character. Nothing has been consumed, so the fault is
      // placed on the coming character: "dir:photos" fails at column 1.
      if (*c != '-' && (*c < '0' || *c > '9')) return reader.fail_next("expected value");
      Number number;
      if (!reader.read_number(number)) return false;
      found = describe_number(number);
    }
  }
  return reader.fail("invalid type: " + found + ", expected " + std::string(expected));
}

namespace {

bool read_null(Reader& reader) { return reader.read_literal("null"); }

}  // namespace

std::string error_text(const Reader& reader) {
  const auto& error = reader.error();
  return error.message + " at line " + std::to_string(error.line) + " column " + std::to_string(error.column);
}

bool read_text(Reader& reader, std::string& out) {
  // At the end of input peek gives an empty optional, which differs from the quote, so that case
  // goes to reject_value too.
  if (reader.peek() != '"') return reject_value(reader, "a string");
  return reader.read_string(out);
}

bool read_optional_text(Reader& reader, std::optional<std::string>& out) {
  if (reader.peek() == 'n') {
    out.reset();
    return read_null(reader);
  }
  // Read into a local first, so a failed string leaves out unchanged.
  std::string text;
  if (!read_text(reader, text)) return false;
  out = std::move(text);
  return true;
}

bool read_i64(Reader& reader, std::int64_t& out) {
  auto c = reader.peek();
  if (!c || (*c != '-' && (*c < '0' || *c > '9'))) return reject_value(reader, "i64");
  Number number;
  if (!reader.read_number(number)) return false;
  switch (number.kind) {
    // A number written as a float is refused even when it is whole, as with 42.0.
    case Number::Kind::Float:
      return reader.fail("invalid type: " + describe_number(number) + ", expected i64");
    case Number::Kind::Negative:
      out = number.negative_value;
      return true;
    case Number::Kind::Unsigned:
      // The check has to precede the cast: 9223372036854775807 passes, and 9223372036854775808
      // would turn negative.
      if (number.unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return reader.fail("invalid value: " + describe_number(number) + ", expected i64");
      out = static_cast<std::int64_t>(number.unsigned_value);
      return true;
  }
  return false;
}

bool read_i64_or_null(Reader& reader, std::int64_t& out, std::int64_t if_null) {
  if (reader.peek() == 'n') {
    // Set on the first letter alone; a misspelt null still makes the call return false.
    out = if_null;
    return read_null(reader);
  }
  return read_i64(reader, out);
}

bool read_bool(Reader& reader, bool& out) {
  auto c = reader.peek();
  if (c == 't' || c == 'f') {
    out = *c == 't';
    return reader.read_literal(out ? "true" : "false");
  }
  return reject_value(reader, "a boolean");
}

bool read_bool_or_null(Reader& reader, bool& out, bool if_null) {
  if (reader.peek() == 'n') {
    out = if_null;
    return read_null(reader);
  }
  return read_bool(reader, out);
}

// Field numbers index keys, required and the callback alike, so the three must agree in order and
// required must be as long as keys. Values are stored as they are read, so a later fault leaves
// the record partly filled.
bool read_record_shape(Reader& reader, std::string_view name, std::span<const std::string_view> keys,
                       std::span<const bool> required, size_t min_array, bool (*read_field)(void*, Reader&, size_t),
                       void* context) {
  const auto c = reader.peek();
  // In the array form position decides the field and required is not consulted, so min_array has
  // to reach past the last field that must be present. With min_array 0 an array is refused as a
  // wrong type.
  if (c == '[' && min_array > 0) {
    bool empty = false;
    if (!reader.open_list(empty)) return false;
    size_t count = 0;
    for (bool more = !empty; more; ++count) {
      // Checked before the surplus value is read: with 4 keys, a fifth value fails as "invalid
      // length 5".
      if (count >= keys.size()) {
        return reader.fail("invalid length " + std::to_string(count + 1) + ", expected " + std::string(name) +
                           " with " + std::to_string(keys.size()) + " elements");
      }
      if (!read_field(context, reader, count)) return false;
      if (!reader.next_in_list(more)) return false;
    }
    if (count < min_array) {
      return reader.fail("invalid length " + std::to_string(count) + ", expected " + std::string(name) + " with " +
                         std::to_string(keys.size()) + " elements");
    }
    return true;
  }
  if (c != '{') return reject_value(reader, std::string(name));

  bool empty = false;
  if (!reader.open_object(empty)) return false;
  std::vector<bool> seen(keys.size(), false);
  std::string key;
  for (bool more = !empty; more;) {
    if (!reader.read_key(key)) return false;
    size_t index = 0;
    while (index < keys.size() && keys[index] != key) ++index;
    // Compared before the colon, so the column is the end of the repeated key. Only known keys are
    // tracked; an unknown one may repeat.
    if (index < keys.size() && seen[index]) return reader.fail("duplicate field `" + key + "`");
    if (!reader.read_colon()) return false;
    if (index < keys.size()) {
      seen[index] = true;
      if (!read_field(context, reader, index)) return false;
    } else if (!reader.skip_value()) {
      return false;
    }
    if (!reader.next_in_object(more)) return false;
  }
  // Only the closing brace settles what is missing. The first gap in field order is reported,
  // whatever order the input had.
  for (size_t i = 0; i < keys.size(); ++i) {
    if (required[i] && !seen[i]) return reader.fail("missing field `" + std::string(keys[i]) + "`");
  }
  return true;
}

}  // namespace vt::sync::json_records
