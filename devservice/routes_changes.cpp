// Changes a client makes to the stored files: moves and renames, folder and subfolder renames and
// removals, and sending files to the trash. Each change is written to the journal, so the client
// that made it sees it again in the feed, as every other device does.
#include "devservice/json_input.h"
#include "devservice/route_helpers.h"

namespace vt::devservice {
namespace {

// The limit is inclusive: 500 addresses are accepted and 501 refused. The text of the 422 reply
// repeats the number, so change both together.
constexpr size_t kMostTrashedAtOnce = 500;

// The domain and folder of a /folders/{domain}/{folder}/... target, each decoded.
std::optional<std::pair<std::string, std::string>> folder_of(const httplib::Request& req) {
  // Reads the raw target, which is still percent-encoded, and not the decoded path the route
  // matched, so an escaped slash in a name can be told from a separator.
  auto segments = decoded_segments(req.target, "/folders");
  // Segments after the second, such as "rename", are ignored, so the four folder routes can share
  // this. An empty result becomes a 404 in the callers.
  if (!segments || segments->size() < 2) return std::nullopt;
  return std::pair{(*segments)[0], (*segments)[1]};
}

// Checks run from cheap to costly: key, body, fields, then the file lookup. Nothing is changed
// until move, so each earlier return leaves the store as it was.
void move_file(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto account = caller_account(req, res, context);
  if (!account) return;
  auto body = json_body(req, res);
  if (!body) return;
  auto url = required_text(*body, "url");
  if (!url) return send_failure(res, url.error());
  auto new_filename = required_text(*body, "new_filename");
  if (!new_filename) return send_failure(res, new_filename.error());
  // Two layers: the result fails when the field is unusable, while a good result may hold no text,
  // meaning the field was not given.
  auto new_domain = optional_text(*body, "new_domain");
  if (!new_domain) return send_failure(res, new_domain.error());
  auto new_folder = optional_text(*body, "new_folder");
  if (!new_folder) return send_failure(res, new_folder.error());
  auto record = file_at_url(context, *account, *url);
  if (!record) return send_failure(res, record.error());
  // Fields left out keep their present value. A file in domain "a", folder "x", sent with only
  // new_folder "y" and new_filename "b.png", goes to "b.png" in folder "y" of domain "a".
  const Place target{new_domain->value_or(record->place.domain), new_folder->value_or(record->place.folder),
                     *new_filename};
  auto moved = context.files.move(*account, record->id, target);
  if (!moved) return send_failure(res, moved.error());
  nlohmann::ordered_json reply;
  // record was fetched before the move and still describes the old place, so it gives the old
  // address while moved gives the new one.
  reply["from"] = link_of(context, *record);
  reply["to"] = link_of(context, *moved);
  reply["id"] = moved->id;
  reply["etag"] = moved->etag;
  reply["name"] = moved->name;
  reply["stored_name"] = moved->place.stored_name;
  send_json(res, 200, reply);
}

void rename_file(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto account = caller_account(req, res, context);
  if (!account) return;
  auto body = json_body(req, res);
  if (!body) return;
  // This route names the file by its id and not by address, so no address lookup is needed; the
  // account goes along to set_name with the id.
  auto id = required_integer(*body, "id");
  if (!id) return send_failure(res, id.error());
  auto name = required_text(*body, "name");
  if (!name) return send_failure(res, name.error());
  auto renamed = context.files.set_name(*account, *id, *name);
  if (!renamed) return send_failure(res, renamed.error());
  // The reply uses the JSON form of a change record and then sets url, built from the record that
  // set_name returned.
  nlohmann::ordered_json file = change_json(*renamed);
  file["url"] = link_of(context, *renamed);
  send_json(res, 200, nlohmann::ordered_json{{"file", file}});
}

void trash_files(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto account = caller_account(req, res, context);
  if (!account) return;
  auto body = json_body(req, res);
  if (!body) return;
  auto urls = text_list(*body, "urls");
  if (!urls) return send_failure(res, urls.error());
  // Checked before the loop, so a list that is too long trashes nothing.
  if (urls->size() > kMostTrashedAtOnce) return send_detail(res, 422, "At most 500 addresses at once");
  nlohmann::ordered_json trashed = nlohmann::ordered_json::array(), failed = nlohmann::ordered_json::array();
  for (const auto& url : *urls) {
    auto record = file_at_url(context, *account, url);
    // A failed lookup is turned into a failed result of the same type, so errors from finding and
    // from trashing go through the one branch below.
    Result<FileRecord> done = record ? context.files.trash(*account, record->id) : Result<FileRecord>(record.error());
    if (done) {
      trashed.push_back({{"url", url}, {"id", done->id}});
    } else {
      // One bad address does not stop the rest or undo earlier ones. With three addresses and the
      // second unknown, trashed holds two entries, failed holds one, and the status is still 200.
      failed.push_back({{"url", url}, {"error", done.error().message}});
    }
  }
  send_json(res, 200, nlohmann::ordered_json{{"trashed", trashed}, {"failed", failed}});
}

}  // namespace

void add_change_routes(Router& router) {
  // The handlers capture the router by reference and ask it for the context on each request, so
  // the router must outlive the server's use of these routes.
  router.post("/file/move", [&router](const httplib::Request& req, httplib::Response& res) {
    move_file(router.context(), req, res);
  });
  router.post("/sync/rename", [&router](const httplib::Request& req, httplib::Response& res) {
    rename_file(router.context(), req, res);
  });
  router.post("/trash", [&router](const httplib::Request& req, httplib::Response& res) {
    trash_files(router.context(), req, res);
  });

  router.post(R"(/folders/([^/]+)/([^/]+)/rename)", [&router](const httplib::Request& req, httplib::Response& res) {
    ServiceContext& context = router.context();
    auto account = caller_account(req, res, context);
    if (!account) return;
    auto body = json_body(req, res);
    if (!body) return;
    auto new_name = required_text(*body, "new_name");
    if (!new_name) return send_failure(res, new_name.error());
    // The folder is read after the body, so a missing new_name is reported before a malformed
    // target.
    auto folder = folder_of(req);
    if (!folder) return send_detail(res, 404, "Folder not found");
    auto moved = context.files.rename_folder(*account, folder->first, folder->second, *new_name);
    if (!moved) return send_failure(res, moved.error());
    // The reply gives the folder's new name; the domain is unchanged by this route.
    send_json(res, 200, nlohmann::ordered_json{{"domain", folder->first}, {"folder", *new_name}, {"files", *moved}});
  });

  router.post(R"(/folders/([^/]+)/([^/]+)/subfolders/rename)", [&router](const httplib::Request& req,
                                                                          httplib::Response& res) {
    ServiceContext& context = router.context();
    auto account = caller_account(req, res, context);
    if (!account) return;
    auto body = json_body(req, res);
    if (!body) return;
    auto path = required_text(*body, "path");
    if (!path) return send_failure(res, path.error());
    auto new_path = required_text(*body, "new_path");
    if (!new_path) return send_failure(res, new_path.error());
    auto folder = folder_of(req);
    if (!folder) return send_detail(res, 404, "Folder not found");
    // Both paths are passed with the same domain and folder, so a subfolder cannot be moved to
    // another folder through this route.
    auto moved = context.files.rename_subfolder(*account, folder->first, folder->second, *path, *new_path);
    if (!moved) return send_failure(res, moved.error());
    send_json(res, 200,
              nlohmann::ordered_json{{"domain", folder->first}, {"folder", folder->second}, {"path", *new_path},
                                     {"files", *moved}});
  });

  // Only empty folders go: files the client does not know about may still lie there.
  router.del(R"(/folders/([^/]+)/([^/]+))", [&router](const httplib::Request& req, httplib::Response& res) {
    ServiceContext& context = router.context();
    auto account = caller_account(req, res, context);
    if (!account) return;
    auto folder = folder_of(req);
    if (!folder) return send_detail(res, 404, "Folder not found");
    // The empty path stands for the folder itself; the subfolder route below makes the same call
    // with a real path. A folder that still holds something comes back as a failure.
    auto removed = context.files.delete_folder(*account, folder->first, folder->second, "", NonEmpty::Refuse);
    if (!removed) return send_failure(res, removed.error());
    send_json(res, 200, nlohmann::json{{"ok", true}});
  });

  // Route patterns must match the whole path, so the folder route above does not catch this longer
  // one.
  router.del(R"(/folders/([^/]+)/([^/]+)/subfolders)", [&router](const httplib::Request& req, httplib::Response& res) {
    ServiceContext& context = router.context();
    auto account = caller_account(req, res, context);
    if (!account) return;
    const std::string path = req.get_param_value("path");
    // A missing parameter also reads as an empty string. The check is essential: an empty path
    // passed to delete_folder would mean the whole folder, not a subfolder.
    if (path.empty()) return send_detail(res, 422, "path is required");
    auto folder = folder_of(req);
    if (!folder) return send_detail(res, 404, "Folder not found");
    auto removed = context.files.delete_folder(*account, folder->first, folder->second, path, NonEmpty::Refuse);
    if (!removed) return send_failure(res, removed.error());
    send_json(res, 200, nlohmann::json{{"ok", true}});
  });

  router.get("/domains", [&router](const httplib::Request& req, httplib::Response& res) {
    ServiceContext& context = router.context();
    auto account = caller_account(req, res, context);
    if (!account) return;
    // Both lists start as explicit arrays, so an account without domains, or a domain without
    // folders, yields [] and not null.
    nlohmann::ordered_json domains = nlohmann::ordered_json::array();
    for (const auto& domain : context.files.domains(*account)) {
      nlohmann::ordered_json folders = nlohmann::ordered_json::array();
      for (const auto& folder : domain.folders)
        folders.push_back({{"name", folder.name}, {"system", folder.system}, {"subfolders", folder.subfolders}});
      domains.push_back({{"name", domain.name}, {"folders", folders}});
    }
    send_json(res, 200, nlohmann::ordered_json{{"domains", domains}});
  });
}

}  // namespace vt::devservice
