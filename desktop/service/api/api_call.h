// api_call: one JSON request to the service for the running account, answered with the reply's
// JSON value or a translated message. It blocks; call it from worker threads only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace vt::service {

// `path` begins with "/" and may carry a query; it is appended to the session's base as it
// stands. Failures: "нет входа" (no running account; nothing is sent), "нет связи с
// сервером: {error}" (no usable reply), "сервер ответил кодом {code} {detail}" (status
// outside 200-299, code in Failure::code). A 2xx reply whose body is empty or not JSON gives
// null.
Result<nlohmann::json> api_call(std::string_view method, std::string_view path,
                                const std::optional<nlohmann::json>& body = std::nullopt);

// The same, the reply's members kept in the order the service wrote them: for replies that reach
// a page as they came.
Result<nlohmann::ordered_json> api_call_ordered(std::string_view method, std::string_view path,
                                                const std::optional<nlohmann::json>& body = std::nullopt);

// The reply body as JSON, or null when it is empty, not JSON, or nested deeper than any
// reply of the service would be.
nlohmann::json reply_json(std::string_view body);
nlohmann::ordered_json reply_json_ordered(std::string_view body);

}  // namespace vt::service
