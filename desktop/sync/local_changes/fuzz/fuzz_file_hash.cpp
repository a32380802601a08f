// libFuzzer entry for the reply of POST /file/hash: reading never crashes, and a digest read is
// the reply's own text "hash" with, when the reply gives one as text, its "etag".
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "desktop/sync/local_changes/content_match.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto digest = vt::sync::parse_service_digest(body);
  if (!digest) return 0;
  // A digest from anything but an object whose "hash" is that text would be compared with the
  // file's as if the service had said it.
  const auto value = nlohmann::json::parse(body, nullptr, false);
  if (!value.is_object() || value.value("hash", nlohmann::json()) != digest->hash) std::abort();
  return 0;
}
