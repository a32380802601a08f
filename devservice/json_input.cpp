/*
 * Turns request bodies and their members into typed values or failures. json_object_of() comes
 * first and yields the object that the member readers search by name. They treat null like a
 * missing member: the required and list readers fail on it, the optional ones return an empty
 * optional. Types are tested before get() is called, so a wrong type ends in a failure and not in
 * an exception.
 */
#include "devservice/json_input.h"

#include <charconv>

namespace vt::devservice {
namespace {

using nlohmann::json;

Failure unfit(const std::string& message) { return fail(message, FailureKind::InvalidArgument, 422); }

bool is_integer(const json& value) { return value.is_number_integer(); }

// 9223372036854775807 passes; one more is parsed as unsigned and is refused, since the conversion
// would make it negative. 1.0 is refused too, being stored as a float.
Result<int64_t> integer_of(const json& value, const char* name) {
  // Unsigned values above the signed range stay out, as do fractions.
  if (!is_integer(value) || (value.is_number_unsigned() && value.get<uint64_t>() > INT64_MAX))
    return unfit(std::string(name) + " must be a whole number");
  return value.get<int64_t>();
}

}  // namespace

Result<json> json_object_of(const std::string& body) {
  // Only a body of zero bytes counts as empty; one of spaces alone goes to the parser and answers
  // 400.
  if (body.empty()) return json::object();
  // With exceptions off, a syntax error gives a discarded value. So "{" answers 400, while "[1]"
  // parses and answers 422.
  json parsed = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return fail("Body is not JSON", FailureKind::Parse, 400);
  if (!parsed.is_object()) return unfit("Body must be a JSON object");
  return parsed;
}

// Empty text is accepted: required means present and not null.
Result<std::string> required_text(const json& body, const char* name) {
  auto found = body.find(name);
  if (found == body.end() || found->is_null()) return unfit(std::string(name) + " is required");
  if (!found->is_string()) return unfit(std::string(name) + " must be text");
  return found->get<std::string>();
}

// Has three outcomes: a failure for a wrong type, a success holding nothing, and a success holding
// text. Callers test the result before the optional inside it.
Result<std::optional<std::string>> optional_text(const json& body, const char* name) {
  auto found = body.find(name);
  if (found == body.end() || found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) return unfit(std::string(name) + " must be text");
  return std::optional<std::string>(found->get<std::string>());
}

Result<int64_t> required_integer(const json& body, const char* name) {
  auto found = body.find(name);
  if (found == body.end() || found->is_null()) return unfit(std::string(name) + " is required");
  return integer_of(*found, name);
}

Result<std::optional<int64_t>> optional_integer(const json& body, const char* name) {
  auto found = body.find(name);
  if (found == body.end() || found->is_null()) return std::optional<int64_t>();
  auto value = integer_of(*found, name);
  if (!value) return value.error();
  return std::optional<int64_t>(*value);
}

// Accepts JSON true and false only; 0, 1 and "true" are refused.
Result<std::optional<bool>> optional_bool(const json& body, const char* name) {
  auto found = body.find(name);
  if (found == body.end() || found->is_null()) return std::optional<bool>();
  if (!found->is_boolean()) return unfit(std::string(name) + " must be true or false");
  return std::optional<bool>(found->get<bool>());
}

// An empty list is valid. One unfit item fails the whole call, so no partial list is returned.
Result<std::vector<int64_t>> integer_list(const json& body, const char* name) {
  auto found = body.find(name);
  if (found == body.end() || found->is_null()) return unfit(std::string(name) + " is required");
  if (!found->is_array()) return unfit(std::string(name) + " must be a list");
  std::vector<int64_t> values;
  for (const auto& item : *found) {
    auto value = integer_of(item, name);
    if (!value) return value.error();
    values.push_back(*value);
  }
  return values;
}

// Follows the same rules as integer_list(); a null item is refused, not skipped.
Result<std::vector<std::string>> text_list(const json& body, const char* name) {
  auto found = body.find(name);
  if (found == body.end() || found->is_null()) return unfit(std::string(name) + " is required");
  if (!found->is_array()) return unfit(std::string(name) + " must be a list");
  std::vector<std::string> values;
  for (const auto& item : *found) {
    if (!item.is_string()) return unfit(std::string(name) + " must hold text");
    values.push_back(item.get<std::string>());
  }
  return values;
}

std::optional<int64_t> parse_integer(const std::string& text) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  // The number must fill the whole text: "12a" stops before the end and is refused. "-5" is
  // accepted, and a value beyond 64 bits sets the error.
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace vt::devservice
