/*
 * Each command hands its slow steps to the runtime's blocking pool and returns their result.
 * Listing passes the service's reply through; saving downloads only after a target was chosen;
 * restoring first finds the local copy through the engine's file index and asks the cloud-files
 * layer whether it is in sync. A restore the service accepts sets sync::WAKE, a flag shared with
 * the sync code.
 */
#include "desktop/commands/versions/version_commands.h"

#include "base/build_settings.h"
#include "desktop/commands/versions/version_download.h"
#include "desktop/core/i18n/i18n.h"
#include "desktop/core/log/log.h"
#include "desktop/service/api/api_call.h"
#include "desktop/sync/mirror/empty_folders.h"
#include "desktop/sync/paths/paths.h"
#include "desktop/sync/tables/engine_flags.h"
#include "desktop/sync/tables/file_index.h"
#include "platform/cloud_files/cloud_files.h"
#include "webshell/dialogs.h"

namespace vt::commands {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The local file the index holds under that file URL, compared byte for byte.
std::optional<fs::path> indexed_path_of(const std::string& url) {
  const std::string base(build::kCdnBase);
  std::optional<fs::path> found;
  // The visit cannot be ended early, so after the first match the remaining entries are passed
  // over.
  sync::file_index_visit([&](std::int64_t, const sync::FileEntry& entry) {
    if (found) return;
    if (base + "/" + entry.domain + "/" + entry.folder + "/" + entry.stored_name == url) found = entry.path;
  });
  return found;
}

// ".../docs/plan.txt" gives "plan.txt"; text without a slash comes back whole.
std::string last_part(const std::string& url) {
  const auto slash = url.rfind('/');
  return slash == std::string::npos ? url : url.substr(slash + 1);
}

Status restore_version_blocking(platform::CloudFiles* cloud_files, const std::string& url, std::int64_t id) {
  // Without a cloud-files layer or an index entry there is no local copy to protect, and the
  // request goes straight to the service.
  if (auto path = indexed_path_of(url); path && cloud_files) {
    // A file that cannot be examined (gone, no placeholder) is left to the service to judge.
    auto info = cloud_files->get_placeholder_info(*path);
    if (info && info->in_sync_state != platform::CF_IN_SYNC_STATE_IN_SYNC) {
      return fail(tr("Файл изменён на этом компьютере и ещё не загружен на CDN. Дождитесь загрузки или закройте файл."),
                  FailureKind::Refused);
    }
  }
  auto reply = service::api_call("POST", "/files/versions/restore", nlohmann::json{{"url", url}, {"version_id", id}});
  if (!reply) return reply.error();
  core::log_line(core::LogLevel::Ok, tr("Восстановлена прежняя версия: {name}", {{"name", last_part(url)}}));
  // Set only after the service has accepted; a refused restore leaves the flag alone.
  sync::WAKE = true;
  return ok();
}

}  // namespace

// The URL is encoded whole, so a "&" or a space in a file name cannot break the query.
Result<Json> file_versions(core::App& app, const std::string& url) {
  return app.runtime.run_blocking(
      [url] { return service::api_call_ordered("GET", "/files/versions?url=" + sync::percent_encode_query(url)); });
}

Result<std::optional<std::string>> save_version(core::App& app, const PageServices& services, std::int64_t id,
                                                const std::string& name) {
  webshell::Dialogs* dialogs = services.dialogs;
  if (!dialogs) return not_connected(tr("сохранение файла"));
  // No title and no filter; an empty start folder is the user's Downloads where it exists.
  auto chosen = app.runtime.run_blocking([dialogs, name] {
    webshell::SaveFileOptions options;
    options.suggested_name = name;
    return dialogs->save_file(options);
  });
  if (!chosen) return chosen.error();
  // Two levels: an empty chosen is a failed dialog, an empty *chosen a cancelled one, which is no
  // error.
  if (!*chosen) return std::optional<std::string>{};
  const fs::path target = **chosen;
  auto saved = app.runtime.run_blocking([id, target] { return download_to_file(id, target); });
  if (!saved) return saved.error();
  return std::optional<std::string>{sync::path_string(target)};
}

Status restore_version(core::App& app, const PageServices& services, const std::string& url, std::int64_t id) {
  platform::CloudFiles* cloud_files = services.cloud_files;
  // The captures are copies because the work runs on another thread.
  return app.runtime.run_blocking([cloud_files, url, id] { return restore_version_blocking(cloud_files, url, id); });
}

}  // namespace vt::commands
