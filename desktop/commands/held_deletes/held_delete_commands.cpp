#include "desktop/commands/held_deletes/held_delete_commands.h"

#include <algorithm>
#include <memory>

#include "desktop/core/i18n/i18n.h"
#include "desktop/core/log/log.h"
#include "desktop/sync/engine_parts/engine_parts.h"
#include "desktop/sync/mirror/local_threads.h"
#include "desktop/sync/mirror/server_trash.h"
#include "desktop/sync/paths/path_sets.h"
#include "desktop/sync/tables/engine_flags.h"
#include "desktop/sync/tables/file_index.h"
#include "desktop/sync/tables/local_helpers.h"

namespace vt::commands {
namespace {

std::uint64_t files_in(const std::vector<sync::PendingDelete>& records) {
  return static_cast<std::uint64_t>(
      std::count_if(records.begin(), records.end(), [](const auto& record) { return record.place.has_value(); }));
}

void refresh_tray(const PageServices& services) {
  if (services.tray_refresh) services.tray_refresh();
}

}  // namespace

std::uint64_t confirm_delete(const PageServices& services) {
  std::vector<sync::PendingDelete> held = sync::held_deletes_take();
  const std::uint64_t count = files_in(held);
  if (!held.empty()) {
    core::log_line(core::LogLevel::Info, core::tr("Удаление подтверждено, файлов: {count}", {{"count", std::to_string(count)}}));
    platform::CloudFiles* cloud_files = sync::engine_parts().cloud_files;
    auto batch = std::make_shared<std::vector<sync::PendingDelete>>(std::move(held));
    if (!sync::start_local_thread([batch, cloud_files] { sync::trash_deleted_batch(std::move(*batch), cloud_files); })) {
      // Nothing may be lost: the batch is held again, so that the user can answer once more.
      sync::held_deletes_append(std::move(*batch));
      core::log_line(core::LogLevel::Error, core::tr("Не удалось запустить удаление на CDN"));
    }
  }
  refresh_tray(services);
  return count;
}

std::uint64_t restore_deleted(const PageServices& services) {
  const std::vector<sync::PendingDelete> held = sync::held_deletes_take();
  const std::uint64_t count = files_in(held);
  if (count > 0) {
    for (const auto& record : held) {
      if (record.place) sync::file_index_remove_under(record.path);
      // The files come back under the same names; a later deletion of them is a new one, and
      // the marks of the old one must not swallow it.
      sync::unmark_delete_queued(record.path);
    }
    sync::CURSOR_RESET.store(true);
    sync::WAKE.store(true, std::memory_order_release);
    core::log_line(core::LogLevel::Ok, core::tr("Удаление на CDN отменено, файлы возвращаются в папку: {count}",
                                                {{"count", std::to_string(count)}}));
  }
  refresh_tray(services);
  return count;
}

}  // namespace vt::commands
