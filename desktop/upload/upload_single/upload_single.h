// One file sent to the service in a single multipart request, POST {host}/upload, over the
// upload host routing (the direct host, or the API base once that could not be reached), its
// body paced by the upload speed limit. For files of at most 16 MiB; larger ones go as
// resumable sessions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "desktop/service/host/host_routing.h"
#include "desktop/service/transport/api_transport.h"
#include "desktop/upload/upload_single/upload_outcome.h"

namespace vt::upload {

// The largest file sent in one request: 16 MiB.
inline constexpr std::uint64_t kSingleUploadMax = 16'777'216;

// What is sent and where it goes. Every optional member is sent only when given, also when
// given empty.
struct SingleUpload {
  std::filesystem::path path;  // the bytes sent: the user's file or a cleaned copy of it
  std::string domain;
  std::string folder;
  std::string file_name;  // the name sent with the file part: the user's own file name
  // Store under this name, overwriting what is there.
  std::optional<std::string> custom_filename;
  std::optional<std::string> if_match;  // the version tag the service must still hold
  std::optional<std::string> subpath;   // subfolders below the folder, "/"-separated
  std::optional<std::uint64_t> ttl;     // lifetime of the stored file in seconds
};

// Where the pacing of the body reads its time (tests give fakes).
struct UploadPacing {
  const Clock& clock = system_clock();
  Sleeper& sleeper = system_sleeper();
};

// Reads the file once, then sends it; when the direct host cannot be reached the same bytes go
// once more through the API base. Blocks until the service has answered or the upload failed.
// Logs nothing: the callers report the outcome.
UploadOutcome upload_single(const service::HttpClient& client, std::string_view api_base, std::string_view key,
                            const SingleUpload& upload);
UploadOutcome upload_single(const service::HttpClient& client, std::string_view api_base, std::string_view key,
                            const SingleUpload& upload, service::UploadRouting& routing,
                            const UploadPacing& pacing = {});

// The multipart body of an upload request as a libcurl form on `curl` (a CURL*): the text
// parts in the service's order, then the file part over a new throttled reader of `bytes`.
// nullptr when libcurl cannot build it.
curl_mime* single_upload_form(void* curl, const SingleUpload& upload,
                              std::shared_ptr<const std::vector<std::uint8_t>> bytes, const UploadPacing& pacing);

}  // namespace vt::upload
