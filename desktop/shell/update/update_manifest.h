// The update endpoint's answer: a manifest naming the newest version with its notes, date and
// signed download, at the top level or per platform under "platforms"; HTTP 204, or a version
// that is not newer than the running one, means there is none.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vt::shell {

inline constexpr std::string_view kUpdateTarget = "linux";
inline constexpr std::string_view kUpdateMachineTarget = "linux-machine";
inline constexpr std::string_view kUpdateArch = "x86_64";
// The manifest's "platforms" key of this build.
inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";

struct FoundUpdate {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // as the manifest gives it, in its own offset
  std::string url;
  std::string signature;  // the Base64 of a minisign signature file
};

// The endpoint with its placeholders filled.
std::string update_endpoint(std::string_view endpoint_template, std::string_view target, std::string_view arch,
                            std::string_view current_version);

// Reads an answer of the endpoint. Fails with the updater's own words (English) on any other
// status than 200 and 204, a body that is no manifest, a manifest without a version, download
// address or signature.
Result<std::optional<FoundUpdate>> read_update_manifest(long status, std::string_view body,
                                                        std::string_view current_version);

}  // namespace vt::shell
