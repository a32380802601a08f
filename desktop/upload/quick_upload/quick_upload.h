// Uploads content that exists only in memory (a screenshot, a picture or text from the
// clipboard) in one request and returns its public link. It uses the signed-in account, goes
// at full speed whatever the upload limit, and wakes the engine afterwards so that the new file
// shows up in the sync folder and the quota is read again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "desktop/service/host/host_routing.h"

namespace vt::upload {

// The link, or the message to show (translated and filled). Blocks the calling worker thread.
// An empty subpath sends none; the content type must be a MIME type ("image/png").
Result<std::string> quick_upload_file(const std::string& domain, const std::string& folder, const std::string& subpath,
                                      const std::string& file_name, std::vector<std::uint8_t> bytes,
                                      const std::string& content_type);
// The same through another routing than the process's (tests).
Result<std::string> quick_upload_file(const std::string& domain, const std::string& folder, const std::string& subpath,
                                      const std::string& file_name, std::vector<std::uint8_t> bytes,
                                      const std::string& content_type, service::UploadRouting& routing);

// True for "type/subtype" with optional ";name=value" parameters, each name a token.
bool is_mime_type(std::string_view text);

}  // namespace vt::upload
