// Temporary links: a file's public address with an expiry time and an HMAC-SHA256 signature of
// the file's place and that time, made with a secret kept in the state folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/result.h"
#include "devservice/names.h"

namespace vt::devservice {

// The signing secret of this state folder, made on first use (file mode 0600).
Result<std::string> load_signing_key(const std::filesystem::path& state_dir);

std::string link_signature(const std::string& key, const Place& place, int64_t expires_unix);
bool link_signature_matches(const std::string& key, const Place& place, int64_t expires_unix, const std::string& signature);

}  // namespace vt::devservice
