// A strict, position-aware reader of JSON text, used by parse_settings. It walks the text
// byte by byte so that every fault can be reported with the line and column where it was
// found; the record's own rules (types, required and duplicate members) sit on top of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vt::core::settings_json {

struct ReadError {
  std::string message;
  std::uint64_t line = 0;
  std::uint64_t column = 0;
};

struct Number {
  enum class Kind { Unsigned, Negative, Float };
  Kind kind = Kind::Unsigned;
  std::uint64_t unsigned_value = 0;
  std::int64_t negative_value = 0;
  double float_value = 0;
};

// Positions count lines from 1 and bytes within a line from 1 (column 0: nothing read yet on
// that line, as at the end of an empty input). A fault is reported at the last byte read,
// or at the offending byte when it is the next one.
class Reader {
 public:
  explicit Reader(std::string_view input) : input_(input) {}

  // Skips white space (space, tab, line feed, carriage return) and shows the next byte
  // without taking it; nothing at the end of the input or after a fault.
  std::optional<char> peek();
  // Takes the byte that peek() showed.
  void take();

  // Record a fault and give false, so that callers can `return reader.fail(...)`.
  bool fail(std::string message);       // at the last byte taken
  bool fail_next(std::string message);  // at the next byte, which is not taken

  bool failed() const { return error_.has_value(); }
  const ReadError& error() const { return *error_; }

  // Each expects peek() to have shown the value's first byte.
  bool read_string(std::string& out);        // '"'
  bool read_number(Number& out);             // '-' or a digit
  bool read_literal(std::string_view word);  // "true", "false" or "null"
  bool skip_value();                         // any well-formed value, nested ones included

  // Take the opening '{' or '[' that peek() showed; `empty` tells whether the closing byte
  // followed at once (it is then taken too).
  bool open_object(bool& empty);
  bool open_list(bool& empty);
  // Reads the separator after a member or an element: true with `more` set when a ','
  // (not followed by the container's end) came, true with `more` clear at the closing byte.
  bool next_in_object(bool& more);
  bool next_in_list(bool& more);
  // Reads a member's key and its ':'.
  bool read_key(std::string& key);
  bool read_colon();

  // Only white space may follow the value.
  bool expect_end();

 private:
  bool at_end() const { return pos_ >= input_.size(); }
  unsigned char current() const { return static_cast<unsigned char>(input_[pos_]); }
  bool read_hex4(std::uint32_t& value);
  bool read_escape(std::string& out);
  bool read_digits();

  std::string_view input_;
  size_t pos_ = 0;
  std::uint64_t line_ = 1;
  std::uint64_t column_ = 0;
  std::optional<ReadError> error_;
};

}  // namespace vt::core::settings_json
