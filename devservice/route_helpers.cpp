/*
 * Shared steps of the route handlers: identifying the caller, parsing the body, finding the file
 * an address means and shaping replies. The helpers that return an optional take the response as
 * well, so a handler that gets nothing back should return without writing a reply of its own.
 * Records found here feed the link and JSON builders.
 */
#include "devservice/route_helpers.h"

#include "devservice/json_input.h"

namespace vt::devservice {

std::optional<std::string> caller_account(const httplib::Request& req, httplib::Response& res, ServiceContext& context) {
  auto key = require_key(req, res, context.state);
  if (!key) return std::nullopt;
  return key->account_id;
}

std::optional<nlohmann::json> json_body(const httplib::Request& req, httplib::Response& res) {
  auto body = json_object_of(req.body);
  if (!body) {
    send_failure(res, body.error());
    return std::nullopt;
  }
  return *body;
}

Result<FileRecord> file_at_url(ServiceContext& context, const std::string& account, const std::string& url) {
  const auto places = places_of_url(url, context.cdn_bases());
  if (places.empty()) return fail("url is not an address of a stored file", FailureKind::InvalidArgument, 422);
  // Every reading is tried, the literal one first, before any refusal is considered. For
  // ".../why?.txt" a stored "why?.txt" therefore wins over "why".
  for (const auto& place : places) {
    if (auto record = context.files.find_live(account, place)) return *record;
  }
  // Reached only when no reading names a live file of this account. A domain owned by another
  // account gives 403; one that is the caller's own or has no owner ends in 404.
  for (const auto& place : places) {
    auto owner = context.files.domain_owner(place.domain);
    if (owner && *owner != account) return fail("No access to domain " + place.domain, FailureKind::Refused, 403);
  }
  return fail("File not found", FailureKind::NotFound, 404);
}

std::string link_of(const ServiceContext& context, const FileRecord& record) {
  return public_url(context.cdn_base, record.place);
}

// Leaves the stored name unencoded, unlike link_of: "Фото 1.png" keeps its letters and its space.
// places_of_url accepts both forms.
std::string plain_link_of(const ServiceContext& context, const FileRecord& record) {
  const Place& place = record.place;
  return context.cdn_base + "/" + place.domain + "/" + place.folder + "/" + place.stored_name;
}

nlohmann::ordered_json stored_json(const ServiceContext& context, const FileRecord& record) {
  nlohmann::ordered_json reply;
  reply["url"] = link_of(context, record);
  reply["id"] = record.id;
  reply["etag"] = record.etag;
  reply["name"] = record.name;
  reply["stored_name"] = record.place.stored_name;
  reply["domain"] = record.place.domain;
  reply["folder"] = record.place.folder;
  reply["size"] = record.size;
  reply["updated_at"] = rfc3339(record.updated_ms);
  return reply;
}

// A 412 reply also carries the file now at that place, so the client can see what its condition
// failed against. The file is looked up again here, and "current" is null if none is live there.
// Other failures take the usual path.
void send_store_failure(httplib::Response& res, const Failure& failure, ServiceContext& context,
                        const std::string& account, const Place& place) {
  if (failure.code != 412) return send_failure(res, failure);
  nlohmann::ordered_json reply;
  reply["detail"] = failure.message;
  auto current = context.files.find_live(account, place);
  reply["current"] = current ? change_json(*current) : nlohmann::ordered_json(nullptr);
  send_json(res, 412, reply);
}

}  // namespace vt::devservice
