// Reading the service's answers to uploads, shared by the single upload and the resumable
// sessions: the record of a stored file, a refusal because the service's copy changed, the text
// of any other refusal, and the stored name that a public link names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "desktop/service/transport/api_transport.h"
#include "desktop/upload/upload_single/upload_outcome.h"

namespace vt::upload {

// The UploadResp of a successful reply. The failure carries the client's own English words
// ("error decoding response body: …"), untranslated: a body that is not JSON, not an object,
// without a text `url`, or with an `id` or `etag` of the wrong type.
Result<UploadResp> parse_upload_resp(const service::HttpReply& reply);

// A 412 reply as an outcome: always a Conflict, with the body's "current" member (of any JSON
// type) when the body is an object that has one.
UploadOutcome parse_precondition_failed(const service::HttpReply& reply);

// The translated message for a refused upload: by status (401/403, 409, 413, others), with the
// body's "detail" (or else "message") member as text.
std::string upload_error_text(const service::HttpReply& reply);

// What a refusal's body says of itself: its "detail" member, else its "message" member, a
// string as its text and anything else as compact JSON; empty when the body is no JSON object
// with either.
std::string refusal_detail(std::string_view body);

// The stored name (with its subfolders, "/"-separated) that a public link names inside the
// domain and folder, percent-decoded; none for a link elsewhere or for the bare prefix. Bytes
// that are not UTF-8 after decoding become U+FFFD.
std::optional<std::string> percent_decode_path(std::string_view url, std::string_view domain,
                                               std::string_view folder);
// The same against another CDN base than the build's.
std::optional<std::string> percent_decode_path(std::string_view url, std::string_view domain,
                                               std::string_view folder, std::string_view cdn_base);

}  // namespace vt::upload
