// What the file routes share: the account behind a request's key, the JSON body, a file found by
// its public address, and the reply that describes a stored file.
#pragma once

#include <httplib.h>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "devservice/router.h"

namespace vt::devservice {

// The account of the live key in X-API-Key, or nothing after answering 401.
std::optional<std::string> caller_account(const httplib::Request& req, httplib::Response& res, ServiceContext& context);

// The body as a JSON object, or nothing after answering 400 or 422.
std::optional<nlohmann::json> json_body(const httplib::Request& req, httplib::Response& res);

// The live file that a public address names: 422 when the address is not one of this service's,
// 403 for a domain of another account, 404 when nothing is stored there.
Result<FileRecord> file_at_url(ServiceContext& context, const std::string& account, const std::string& url);

std::string link_of(const ServiceContext& context, const FileRecord& record);
// The same address without percent escapes, the file URL that names the file in requests.
std::string plain_link_of(const ServiceContext& context, const FileRecord& record);

// url, id, etag, name, stored_name, domain, folder, size, updated_at.
nlohmann::ordered_json stored_json(const ServiceContext& context, const FileRecord& record);

// Answers a failed upload or move: a precondition failure carries the file's current record
// (or null when there is none) as "current".
void send_store_failure(httplib::Response& res, const Failure& failure, ServiceContext& context,
                        const std::string& account, const Place& place);

}  // namespace vt::devservice
