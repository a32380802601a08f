// libFuzzer entry for the resumable session's replies: the first eight bytes are the file's
// size, the rest a start or status reply's body. Reading never crashes, and every part the
// service is said to hold is a part of this file, whole: a number outside 1..part_count would
// be skipped by the upload and leave a hole in the stored file.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "desktop/upload/resumable/resumable_requests.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint64_t file_size = 0;
  if (size < sizeof file_size) return 0;
  std::memcpy(&file_size, data, sizeof file_size);
  // Up to 1 TiB, the largest file anyone uploads (the size is the local file's, not the service's).
  file_size %= std::uint64_t{1} << 40;
  const std::string_view body(reinterpret_cast<const char*>(data + sizeof file_size), size - sizeof file_size);

  (void)vt::upload::parse_start_resp(body);
  const auto present = vt::upload::present_parts(body, file_size);
  if (!present) return 0;
  const std::uint32_t count = vt::upload::part_count(file_size);
  for (std::uint32_t part_no : *present)
    if (part_no < 1 || part_no > count || (file_size > 0 && vt::upload::expected_part_size(file_size, part_no) == 0))
      std::abort();
  return 0;
}
