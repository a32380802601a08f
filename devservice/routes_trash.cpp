// The trash as the trash page sees it: the list, restoring entries to their old places, and
// removing entries (or everything) for good.
#include "devservice/json_input.h"
#include "devservice/route_helpers.h"

namespace vt::devservice {
namespace {

// A larger limit is lowered to this, not refused: limit=5000 asks the store for 1000 entries.
constexpr int64_t kLargestList = 1000;

nlohmann::ordered_json trash_item(const ServiceContext& context, const FileRecord& record) {
  nlohmann::ordered_json item;
  item["id"] = record.id;
  item["filename"] = record.name;
  item["domain"] = record.place.domain;
  item["folder"] = record.place.folder;
  item["stored_name"] = record.place.stored_name;
  item["url"] = link_of(context, record);
  item["size"] = record.size;
  item["deleted_at"] = rfc3339(record.deleted_ms);
  item["purge_at"] = rfc3339(record.purge_ms);
  return item;
}

}  // namespace

void add_trash_routes(Router& router) {
  router.get("/trash", [&router](const httplib::Request& req, httplib::Response& res) {
    ServiceContext& context = router.context();
    auto account = caller_account(req, res, context);
    if (!account) return;
    // The limit used when the request names none.
    int64_t limit = 500;
    if (req.has_param("limit")) {
      auto asked = parse_integer(req.get_param_value("limit"));
      // Zero, negative numbers and text that is no integer get 400. This lower bound also keeps
      // the cast to size_t below from turning a negative number into a huge one.
      if (!asked || *asked < 1) return send_detail(res, 400, "limit must be a whole number of 1 or more");
      limit = std::min(*asked, kLargestList);
    }
    const TrashList list = context.files.trash_list(*account, static_cast<size_t>(limit));
    nlohmann::ordered_json reply;
    reply["items"] = nlohmann::ordered_json::array();
    for (const auto& record : list.items) reply["items"].push_back(trash_item(context, record));
    // Count and bytes are the store's own figures, not worked out from the items in the reply.
    reply["count"] = list.count;
    reply["bytes"] = list.bytes;
    reply["retention_days"] = FileStore::kRetentionDays;
    send_json(res, 200, reply);
  });

  router.post("/trash/restore", [&router](const httplib::Request& req, httplib::Response& res) {
    ServiceContext& context = router.context();
    auto account = caller_account(req, res, context);
    if (!account) return;
    auto body = json_body(req, res);
    if (!body) return;
    auto ids = integer_list(*body, "ids");
    if (!ids) return send_failure(res, ids.error());
    nlohmann::ordered_json restored = nlohmann::ordered_json::array(), failed = nlohmann::ordered_json::array();
    // Each id stands alone: a failure is noted and the loop goes on. The reply is 200 even when no
    // entry came back, so the caller must read the failed list.
    for (int64_t id : *ids) {
      auto back = context.files.restore(*account, id);
      if (back) {
        // The link and stored name come from the record that restore returned, so they show where
        // the file is now.
        restored.push_back({{"id", id}, {"url", link_of(context, *back)}, {"stored_name", back->place.stored_name}});
      } else {
        failed.push_back({{"id", id}, {"error", back.error().message}});
      }
    }
    send_json(res, 200, nlohmann::ordered_json{{"restored", restored}, {"failed", failed}});
  });

  router.del("/trash", [&router](const httplib::Request& req, httplib::Response& res) {
    ServiceContext& context = router.context();
    auto account = caller_account(req, res, context);
    if (!account) return;
    auto body = json_body(req, res);
    if (!body) return;
    auto all = optional_bool(*body, "all");
    if (!all) return send_failure(res, all.error());
    std::vector<int64_t> ids;
    // With all set to true, any ids in the body are ignored. With all missing or false, ids must
    // be readable as a list.
    if (all->value_or(false)) {
      // The ids are collected before the first purge, so purging does not change the list being
      // walked. SIZE_MAX stands in for the list route's cap of 1000.
      for (const auto& record : context.files.trash_list(*account, SIZE_MAX).items) ids.push_back(record.id);
    } else {
      auto listed = integer_list(*body, "ids");
      if (!listed) return send_failure(res, listed.error());
      ids = std::move(*listed);
    }
    // Only successes add to these sums. Of three ids where one fails, purged is 2, bytes covers
    // those two, and failed holds the third.
    int64_t purged = 0, bytes = 0;
    nlohmann::ordered_json failed = nlohmann::ordered_json::array();
    for (int64_t id : ids) {
      auto freed = context.files.purge(*account, id);
      if (freed) {
        purged += 1;
        bytes += *freed;
      } else {
        failed.push_back({{"id", id}, {"error", freed.error().message}});
      }
    }
    send_json(res, 200, nlohmann::ordered_json{{"purged", purged}, {"bytes", bytes}, {"failed", failed}});
  });
}

}  // namespace vt::devservice
