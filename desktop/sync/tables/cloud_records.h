// What the cloud-files callbacks copy out of the layer's callback records before they hand the
// work to a handler thread: everything a fetch, a delete or a rename needs after the callback
// has returned, owned by the record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vt::sync {

struct FetchRequest {
  std::string path;      // the whole local path of the placeholder
  std::string identity;  // its identity blob; empty when it has none
  std::int64_t connection_key = 0;
  std::int64_t transfer_key = 0;
  std::int64_t request_key = 0;
  std::int64_t required_offset = 0;
  std::int64_t required_length = 0;
  std::int64_t file_size = 0;  // the placeholder's logical size
};

// A delete (no target) or a rename (with its target) of an item of the sync folder, which its
// handler acknowledges exactly once.
struct CloudNotice {
  std::string path;
  std::string identity;
  std::optional<std::string> target;
  std::int64_t connection_key = 0;
  std::int64_t transfer_key = 0;
  std::int64_t request_key = 0;
  bool is_directory = false;
  bool target_in_scope = false;
};

}  // namespace vt::sync
