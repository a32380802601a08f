// What an upload gives back, single or resumable: the service's answer to a stored file, a
// refusal because the service's copy changed since the version we named, or a failure with the
// text the user sees. The send window, the local pass and the resumable sessions share it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace vt::upload {

// The body of a successful upload; other members of the reply are ignored.
struct UploadResp {
  std::string url;  // the public link of the stored file
  std::optional<std::int64_t> id;
  std::optional<std::string> etag;
  bool operator==(const UploadResp&) const = default;
};

struct Uploaded {
  UploadResp resp;
};

// The service answered 412: the version named by if_match is no longer the one it holds.
// `current` is the reply's "current" member as it came, when there was one.
struct Conflict {
  std::optional<nlohmann::json> current;
};

// The upload did not happen; `message` is translated and filled.
struct Failed {
  std::string message;
};

using UploadOutcome = std::variant<Uploaded, Conflict, Failed>;

}  // namespace vt::upload
