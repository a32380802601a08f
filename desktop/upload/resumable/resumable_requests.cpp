/*
 * Turns a file size into part numbers and lengths, builds the JSON that starts a session, and
 * reads the start and status replies. Each function works on its arguments alone, with no shared
 * state. The status reader uses the same size arithmetic as the cutting of the file, so a part
 * counts as held only when its reported length matches. Malformed JSON raises no parse exception:
 * it comes back as a failure or an empty optional.
 */
#include "desktop/upload/resumable/resumable_requests.h"

#include <limits>

namespace vt::upload {

std::uint32_t part_count(std::uint64_t size) {
  // Rounds up: 8388609 bytes give 2 parts. An empty file gives 0 here and is raised to 1 below, so
  // its session still has one part.
  const std::uint64_t count = (size + kSessionPartBytes - 1) / kSessionPartBytes;
  return static_cast<std::uint32_t>(count == 0 ? 1 : count);
}

std::uint64_t expected_part_size(std::uint64_t size, std::uint32_t part_no) {
  const std::uint32_t count = part_count(size);
  if (part_no < 1 || part_no > count) return 0;
  if (part_no < count) return kSessionPartBytes;
  return size - static_cast<std::uint64_t>(count - 1) * kSessionPartBytes;
}

std::string session_extension(std::string_view file_name) {
  // The last component, as a path would have it (a name may carry folders before it).
  if (auto slash = file_name.find_last_of("/\\"); slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
  auto dot = file_name.rfind('.');
  // The folders are already cut off, so the dot of "dir/.profile" sits at 0 and gives "bin", while
  // "ends." gives an empty text.
  if (dot == std::string_view::npos || dot == 0) return "bin";
  return std::string(file_name.substr(dot + 1));
}

nlohmann::json session_start_body(const StartRequest& request) {
  nlohmann::json body = nlohmann::json::object();
  body["domain"] = request.domain;
  body["folder"] = request.folder;
  body["ext"] = session_extension(request.file_name);
  body["filename"] = request.file_name;
  body["name_mode"] = "original";
  if (request.subpath) body["subpath"] = *request.subpath;
  if (request.ttl) body["ttl"] = *request.ttl;
  if (request.overwrite_url) {
    body["overwrite_url"] = *request.overwrite_url;
    if (request.if_match) body["if_match"] = *request.if_match;
  }
  return body;
}

Result<std::string> parse_start_resp(std::string_view body) {
  auto value = nlohmann::json::parse(body, nullptr, false);
  if (value.is_discarded()) return fail("error decoding response body: expected value", FailureKind::Parse);
  if (!value.is_object() || !value.contains("upload_id"))
    return fail("error decoding response body: missing field `upload_id`", FailureKind::Parse);
  const auto& id = value["upload_id"];
  if (!id.is_string()) return fail("error decoding response body: invalid type for `upload_id`", FailureKind::Parse);
  return id.get<std::string>();
}

std::optional<std::set<std::uint32_t>> present_parts(std::string_view body, std::uint64_t size) {
  auto value = nlohmann::json::parse(body, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  auto parts = value.find("parts");
  if (parts == value.end() || !parts->is_array()) return std::nullopt;
  const std::uint32_t count = part_count(size);
  std::set<std::uint32_t> present;
  for (const auto& element : *parts) {
    if (!element.is_object()) return std::nullopt;
    auto number = element.find("part_no");
    auto bytes = element.find("bytes");
    if (number == element.end() || bytes == element.end()) return std::nullopt;
    // Unsigned JSON numbers only: a negative, fractional or text value makes the whole reply unusable.
    if (!number->is_number_unsigned() || !bytes->is_number_unsigned()) return std::nullopt;
    const auto n = number->get<std::uint64_t>();
    // Compared while still 64 bits wide: narrowed first, 4294967297 would pass as part 1. An
    // element skipped here or below leaves its part missing, so it is sent again.
    if (n < 1 || n > count) continue;
    if (bytes->get<std::uint64_t>() != expected_part_size(size, static_cast<std::uint32_t>(n))) continue;
    present.insert(static_cast<std::uint32_t>(n));
  }
  return present;
}

}  // namespace vt::upload
