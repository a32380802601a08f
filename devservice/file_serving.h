// Sending a stored content as a reply: its length, version tag and type, one byte range when
// asked for (206, or 416 when it lies outside the content), streamed from disk in chunks.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <string>

#include "devservice/content_store.h"

namespace vt::devservice {

struct Served {
  std::string digest;
  int64_t size = 0;
  std::string etag;
  std::string name;       // for the type, and for the file name of an attachment
  int64_t updated_ms = 0;
  bool attachment = false;
};

void send_content(const httplib::Request& req, httplib::Response& res, ContentStore& content, const Served& served);

// The media type a file name suggests ("application/octet-stream" when it suggests none).
std::string media_type_of(const std::string& name);

}  // namespace vt::devservice
