/*
 * Turns the stored conflict records into rows for the page and registers the command that returns
 * them. Listing also prunes the stored records, so a call can change them. Without the cloud files
 * layer the command is rejected.
 */
#include "desktop/commands/conflict_commands/conflict_commands.h"

#include "desktop/core/i18n/i18n.h"
#include "desktop/sync/local_changes/conflicts_file.h"
#include "desktop/sync/paths/paths.h"
#include "platform/cloud_files/cloud_files.h"

namespace vt::commands {
nlohmann::ordered_json conflicts_list(platform::CloudFiles& cloud_files,
                                      const std::optional<std::filesystem::path>& sync_folder) {
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const auto& rec : sync::prune_and_list_conflicts(cloud_files)) {
    // Asked again after the pruning, since the copy may vanish in between; its size is then 0.
    auto copy = cloud_files.get_file_attributes(rec.copy);
    nlohmann::ordered_json row;
    row["id"] = rec.id;
    row["name"] = sync::shown_path(sync_folder, rec.path);
    row["copy_name"] = sync::shown_path(sync_folder, rec.copy);
    row["time"] = rec.time;
    // Either the record already says so, or the file cannot be found now.
    row["gone"] = rec.gone || !cloud_files.get_file_attributes(rec.path);
    row["path"] = sync::path_string(rec.path);
    row["copy"] = sync::path_string(rec.copy);
    row["mine_size"] = copy ? static_cast<std::uint64_t>(copy->file_size) : 0u;
    rows.push_back(std::move(row));
  }
  return rows;
}

void add_conflict_commands(webshell::CommandRouter& router, PageServices& services) {
  // The services are held by reference and the layer is looked up at each call, not at
  // registration.
  router.add("conflicts_list", {}, [&services](const webshell::Invocation&, webshell::Responder responder) {
    if (!services.cloud_files) {
      responder.reject(core::tr("Эта возможность ещё не подключена: {what}", {{"what", core::tr("список конфликтов")}}));
      return;
    }
    responder.resolve(conflicts_list(*services.cloud_files, sync::sync_root()));
  });
}

}  // namespace vt::commands
