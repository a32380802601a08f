// Receiving a multipart/form-data upload: its text fields in memory (small), its "file" part
// streamed into a sink as it arrives, so that a file of any allowed size never sits in memory.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "base/result.h"

namespace vt::devservice {

struct ReceivedForm {
  std::map<std::string, std::string> fields;  // text parts by name (a name given twice is refused)
  bool has_file = false;
  std::string filename;      // of the "file" part
  std::string content_type;  // of the "file" part
  int64_t file_size = 0;
};

using FileSink = std::function<Status(const char* data, size_t size)>;

// Failures carry their status: 400 for a body that is not multipart or is malformed, 413 for a
// file part above `max_file_bytes`, 422 for a field given twice or longer than 64 KiB.
Result<ReceivedForm> receive_form(const httplib::Request& req, const httplib::ContentReader& reader,
                                  const FileSink& file_sink, int64_t max_file_bytes);

// Refuses a request whose declared length already exceeds what the route takes (413), before
// any of the body is read; the connection is then closed.
bool refuse_oversized(const httplib::Request& req, httplib::Response& res, int64_t max_body_bytes);

}  // namespace vt::devservice
