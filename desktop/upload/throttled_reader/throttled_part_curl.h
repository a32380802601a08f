// Puts a throttled file part into a libcurl multipart form: libcurl pulls the body through the
// part's ThrottledReader, so every byte of it is paced.
#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>

#include "base/result.h"
#include "desktop/upload/throttled_reader/throttled_reader.h"

namespace vt::upload {

// Adds the part to `form` as the field `field_name`, with the part's file name, its declared
// length and no content type (libcurl would otherwise guess one from the extension). The form
// takes the reader over and frees it with itself.
Status add_throttled_part(curl_mime* form, std::string_view field_name, ThrottledPart part);

// The Content-Disposition header line of a form-data file part. Quotes, CR and LF in the
// names are percent-encoded as browsers do, so a name can never end the header early.
std::string form_data_disposition(std::string_view field_name, std::string_view file_name);

}  // namespace vt::upload
