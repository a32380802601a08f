// Reading request bodies and their members: a body that is not a JSON object, or a member of the
// wrong type, becomes a failure with the status the route answers (400 or 422) and a message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace vt::devservice {

// An empty body reads as the empty object.
Result<nlohmann::json> json_object_of(const std::string& body);

Result<std::string> required_text(const nlohmann::json& body, const char* name);
// Missing or null: nothing.
Result<std::optional<std::string>> optional_text(const nlohmann::json& body, const char* name);
Result<int64_t> required_integer(const nlohmann::json& body, const char* name);
Result<std::optional<int64_t>> optional_integer(const nlohmann::json& body, const char* name);
Result<std::optional<bool>> optional_bool(const nlohmann::json& body, const char* name);
Result<std::vector<int64_t>> integer_list(const nlohmann::json& body, const char* name);
Result<std::vector<std::string>> text_list(const nlohmann::json& body, const char* name);

// A whole decimal number from a query or form value ("12"; not "+1", "1.0" or "").
std::optional<int64_t> parse_integer(const std::string& text);

}  // namespace vt::devservice
