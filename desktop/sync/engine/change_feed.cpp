#include "desktop/sync/engine/change_feed.h"

#include <utility>

#include "desktop/core/i18n/i18n.h"
#include "desktop/service/api/api_client.h"
#include "desktop/sync/engine_parts/engine_parts.h"
#include "desktop/sync/tables/change_records.h"
#include "desktop/sync/tables/file_index.h"

namespace vt::sync {
namespace {

constexpr std::string_view kRetrySeconds = "30";

std::string form_encode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : value) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

Failure no_connection(const service::HttpError& error) {
  std::string why;
  if (error.timed_out) {
    why = core::tr("сервер не ответил вовремя");
  } else if (error.connect_failed) {
    why = core::tr("не удалось подключиться");
  } else {
    why = core::tr("соединение прервалось");
  }
  return fail(core::tr("Нет связи с сервером: {why}. Повторю через {seconds} с",
                       {{"why", why}, {"seconds", std::string(kRetrySeconds)}}),
              FailureKind::Network);
}

Failure bad_status(long status) {
  return fail(core::tr("Сервер ответил кодом {code} на /sync/changes", {{"code", std::to_string(status)}}),
              FailureKind::Refused, status);
}

Failure bad_reply(const std::string& what) {
  return fail(core::tr("Непонятный ответ сервера: {error}", {{"error", what}}), FailureKind::Parse);
}

bool is_success(long status) { return status >= 200 && status <= 299; }

// One page of the feed, or the failure the poll ends with.
Result<ChangesPage> fetch_page(const service::HttpClient& client, const std::string& base, const std::string& key,
                               const std::optional<std::string>& cursor) {
  service::HttpRequest request;
  request.method = "GET";
  request.url = changes_url(base, cursor);
  service::with_api_key_engine(request, key);
  service::HttpOutcome outcome = client.send(request);
  if (const auto* error = service::error_of(outcome)) {
    // A reply whose body broke off still told its status: the status decides first, and a 2xx
    // reply that could not be read whole is a reply we do not understand.
    if (error->kind == service::HttpErrorKind::Body) {
      if (!is_success(error->status)) return bad_status(error->status);
      return bad_reply("error decoding response body: " + error->description());
    }
    return no_connection(*error);
  }
  const auto& reply = *service::reply_of(outcome);
  if (!is_success(reply.status)) return bad_status(reply.status);
  auto page = parse_changes_page(reply.body);
  if (!page) return bad_reply(page.error().message);
  return page;
}

}  // namespace

std::string changes_url(const std::string& base, const std::optional<std::string>& cursor) {
  std::string url = base + "/sync/changes?limit=" + std::to_string(kChangesPageLimit);
  if (cursor) url += "&cursor=" + form_encode(*cursor);
  return url;
}

Status sync_pull_changes(const service::HttpClient& client, const std::string& base, const std::string& key,
                         std::optional<std::string>& cursor, const std::filesystem::path& folder,
                         const StopSignal* stop) {
  const EngineParts parts = engine_parts();
  PullContext pull;
  pull.folder = folder;
  pull.full_listing = !cursor.has_value();
  if (pull.full_listing) file_index_visit_ids([&](std::int64_t id) { pull.indexed_before.push_back(id); });
  // Most polls bring nothing: the paths of a large index are taken only once a change arrives,
  // not every thirty seconds for nothing.
  bool occupied_taken = false;

  for (bool first = true;; first = false) {
    // A long listing must not hold a stop up: it is looked at between pages.
    if (!first && stop && stop->stop_requested()) return fail(core::tr("Синхронизация остановлена"), FailureKind::Cancelled);
    auto page = fetch_page(client, base, key, cursor);
    if (!page) return page.error();
    if (page->has_more && cursor && page->next_cursor == *cursor) {
      // The service would send the same page for ever.
      return bad_reply("next_cursor \"" + page->next_cursor + "\" repeats the cursor sent while has_more is true");
    }
    if (!page->changes.empty()) {
      if (!parts.apply_changes) return missing_part("применение изменений с сервера");
      if (!std::exchange(occupied_taken, true))
        file_index_visit([&](std::int64_t id, const FileEntry& entry) { pull.occupy(entry.path, id); });
      pull.received += page->changes.size();
      if (auto applied = parts.apply_changes(pull, page->changes); !applied) return applied.error();
    }
    cursor = std::move(page->next_cursor);
    if (!page->has_more) break;
  }

  if (!parts.finish_pull) return missing_part("сверка папки со списком файлов сервера");
  return parts.finish_pull(pull);
}

}  // namespace vt::sync
