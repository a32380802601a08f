// The pieces of the resumable session protocol that are plain data: how a file is cut into
// 8 MiB parts, the start body, and the readers of the start and status replies.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace vt::upload {

inline constexpr std::uint64_t kSessionPartBytes = 8'388'608;

// The number of parts of a file of `size` bytes (at least 1), and the size of part n (from 1).
std::uint32_t part_count(std::uint64_t size);
std::uint64_t expected_part_size(std::uint64_t size, std::uint32_t part_no);

// The extension sent as "ext": the text after the last "." of the name, unless that "." opens
// the name; "bin" without one. Its case is kept.
std::string session_extension(std::string_view file_name);

struct StartRequest {
  std::string domain;
  std::string folder;
  std::string file_name;
  std::optional<std::string> subpath;
  std::optional<std::uint64_t> ttl;
  std::optional<std::string> overwrite_url;
  std::optional<std::string> if_match;  // only sent with an overwrite address
};

// The start body: a free object, so its keys go out in ascending order.
nlohmann::json session_start_body(const StartRequest& request);

// The upload_id of a start reply's body; a failure (untranslated, as the HTTP client words a
// body it cannot decode) when the body is no object or has no text under "upload_id".
Result<std::string> parse_start_resp(std::string_view body);

// The parts a status reply's body says the service holds whole: numbers from 1 to `count`
// whose "bytes" equal the part's expected size. None when the reply is unusable (no JSON
// object, no "parts" array, or an element without non-negative integers under "part_no" and
// "bytes"), in which case the session cannot be continued.
std::optional<std::set<std::uint32_t>> present_parts(std::string_view body, std::uint64_t size);

}  // namespace vt::upload
