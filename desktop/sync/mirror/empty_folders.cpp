/*
 * Removes folders on the service that the file index shows as empty. A request to clean up waits
 * on a local thread, and the index is consulted only after the delay, so files that arrived
 * meanwhile keep their folder. The spawn functions schedule that work, while the delete functions
 * check and send at once. The session seen at the time of asking must still be the current one
 * when the delay ends.
 */
#include "desktop/sync/mirror/empty_folders.h"

#include <chrono>
#include <functional>
#include <optional>

#include "desktop/core/i18n/i18n.h"
#include "desktop/core/log/log.h"
#include "desktop/service/api/api_call.h"
#include "desktop/sync/mirror/local_threads.h"
#include "desktop/sync/session/session.h"
#include "desktop/sync/tables/file_index.h"
#include "desktop/sync/tables/local_helpers.h"

namespace vt::sync {
namespace {

// Lets the deletion or move that emptied the folder settle in the index first.
constexpr std::chrono::seconds kCleanupDelay{3};


// Whether the index lists a file in the folder (or below the subfolder). Nothing known at all
// counts as "unknown", so nothing is removed then.
bool may_remove(const std::string& domain, const std::string& folder, const std::string* subfolder) {
  if (!file_index_ever_filled()) return false;
  const auto entries = file_index_copy();
  // The slash ends the name, so for "2024" the prefix "2024/" matches "2024/a.txt" but not
  // "2024b/a.txt".
  const std::string prefix = subfolder ? *subfolder + "/" : std::string();
  for (const auto& [id, entry] : entries) {
    if (entry.domain != domain || entry.folder != folder) continue;
    if (!subfolder || entry.stored_name.starts_with(prefix)) return false;
  }
  return true;
}

void remove_on_service(const std::string& path, const std::string& name) {
  // A refused or failed removal is passed over without a log line or another try; the folder then
  // simply stays.
  if (service::api_call("DELETE", path))
    core::log_line(core::LogLevel::Info, core::tr("Пустая папка удалена на CDN: {name}", {{"name", name}}));
}

std::string folder_path(const std::string& domain, const std::string& folder) {
  return "/folders/" + percent_encode_query(domain) + "/" + percent_encode_query(folder);
}

// The cleanup runs only for the account it was asked under: after a switch the other account's
// folders are never touched.
void after_delay(std::function<void()> body) {
  // Read before the thread starts, on the caller's side of the delay. Without a session the body
  // never runs.
  const std::optional<Session> asked_under = current_session();
  start_local_thread([asked_under, body = std::move(body)] {
    local_sleeper().sleep_for(kCleanupDelay);
    if (!asked_under || current_session() != asked_under) return;
    body();
  });
}

}  // namespace

std::string percent_encode_query(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned bytes matter here: a negative char shifted right would index outside the digit table.
  // Byte D1 gives "%D1".
  for (unsigned char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

void delete_empty_folders(const std::string& domain, const std::string& folder) {
  if (!may_remove(domain, folder, nullptr)) return;
  remove_on_service(folder_path(domain, folder), domain + "/" + folder);
}

void delete_empty_subfolders(const std::string& subfolder, const std::string& domain, const std::string& folder) {
  if (!may_remove(domain, folder, &subfolder)) return;
  // The subfolder goes into the query as one value, its slashes encoded: "2025/a b" becomes
  // "path=2025%2Fa%20b".
  remove_on_service(folder_path(domain, folder) + "/subfolders?path=" + percent_encode_query(subfolder),
                    domain + "/" + folder + "/" + subfolder);
}

void spawn_empty_folder_cleanup(std::string domain, std::string folder) {
  if (!is_valid_cdn_folder_name(folder)) return;
  // The names are moved into the function because it runs after the caller has returned.
  after_delay([domain = std::move(domain), folder = std::move(folder)] { delete_empty_folders(domain, folder); });
}

void spawn_empty_subfolder_cleanup(std::string subfolder, std::string domain, std::string folder) {
  after_delay([subfolder = std::move(subfolder), domain = std::move(domain), folder = std::move(folder)] {
    delete_empty_subfolders(subfolder, domain, folder);
  });
}

}  // namespace vt::sync
