/*
 * Builds one multipart file part whose body libcurl pulls on demand. add_throttled_part sets a
 * ready-made disposition header, then hands the reader to libcurl with callbacks that get it back
 * as a void pointer. The declared length lets the request carry a Content-Length, and a body read
 * may sleep inside read_body, which holds up the transfer for that time.
 */
#include "desktop/upload/throttled_reader/throttled_part_curl.h"

#include <cstdio>
#include <memory>

namespace vt::upload {
namespace {

std::size_t read_body(char* buffer, std::size_t size, std::size_t count, void* reader) {
  auto* body = static_cast<ThrottledReader*>(reader);
  // A stop is checked on both sides of the read: before it, so that no further pause starts, and
  // after it, because a stop can cut the pause short inside throttled_read. Returning 0 instead
  // would tell libcurl that the body has ended.
  if (body->stopped()) return CURL_READFUNC_ABORT;
  const std::size_t n = body->throttled_read(std::span(reinterpret_cast<std::uint8_t*>(buffer), size * count));
  return body->stopped() ? CURL_READFUNC_ABORT : n;
}

int seek_body(void* reader, curl_off_t offset, int origin) {
  // The sign is checked before the cast below, since -1 would become a huge unsigned offset.
  if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
  return static_cast<ThrottledReader*>(reader)->seek(static_cast<std::uint64_t>(offset)) ? CURL_SEEKFUNC_OK
                                                                                       : CURL_SEEKFUNC_FAIL;
}

void free_body(void* reader) { delete static_cast<ThrottledReader*>(reader); }

void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (char c : text) {
    if (c == '"') {
      out += "%22";
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
}

Failure curl_failure(CURLcode code) { return fail(curl_easy_strerror(code), FailureKind::Other, code); }

}  // namespace

std::string form_data_disposition(std::string_view field_name, std::string_view file_name) {
  std::string line = "Content-Disposition: form-data; name=";
  append_quoted(line, field_name);
  line += "; filename=";
  append_quoted(line, file_name);
  return line;
}

Status add_throttled_part(curl_mime* form, std::string_view field_name, ThrottledPart part) {
  if (form == nullptr || !part.body) return curl_failure(CURLE_BAD_FUNCTION_ARGUMENT);
  curl_mimepart* mime_part = curl_mime_addpart(form);
  if (mime_part == nullptr) return curl_failure(CURLE_OUT_OF_MEMORY);

  // The disposition is written here rather than through curl_mime_name/curl_mime_filename:
  // with a file name of its own, libcurl adds a content type guessed from the extension.
  curl_slist* headers = curl_slist_append(nullptr, form_data_disposition(field_name, part.file_name).c_str());
  if (headers == nullptr) return curl_failure(CURLE_OUT_OF_MEMORY);
  // The 1 gives the list to the part; when the call fails, the list is still ours to free.
  if (CURLcode set = curl_mime_headers(mime_part, headers, 1); set != CURLE_OK) {
    curl_slist_free_all(headers);
    return curl_failure(set);
  }
  // Released only once the headers are in place, so the earlier returns leave the reader to
  // part.body.
  ThrottledReader* reader = part.body.release();
  // From here on the form owns the reader and frees it through free_body, also on failure.
  if (CURLcode set = curl_mime_data_cb(mime_part, static_cast<curl_off_t>(part.length), read_body, seek_body,
                                       free_body, reader);
      set != CURLE_OK) {
    free_body(reader);
    return curl_failure(set);
  }
  return ok();
}

}  // namespace vt::upload
