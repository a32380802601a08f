/*
 * Runs the optional mount steps of EngineParts around an engine run and turns their failures into
 * log lines, so neither clearing nor mounting hands an error to the caller. The constructor fills
 * mount_ only on success, and the destructor takes a null mount_ to mean there is nothing to undo.
 */
#include "desktop/sync/folder_mount/folder_mount.h"

#include <atomic>
#include <utility>

#include "desktop/core/i18n/i18n.h"
#include "desktop/core/log/log.h"
#include "desktop/sync/paths/paths.h"
#include "platform/cloud_files/fuse_front.h"

namespace vt::sync {

void clear_left_mount(const EngineParts& parts, const std::filesystem::path& sync_folder, const Clock& clock) {
  if (!parts.clear_left_mount) return;
  if (auto cleared = parts.clear_left_mount(sync_folder); !cleared)
    core::log_line(core::LogLevel::Error,
                   core::tr("Не удалось вернуть файлы папки {folder} после прошлого запуска: {error}",
                            {{"folder", path_string(sync_folder)}, {"error", cleared.error().message}}),
                   clock);
}

// `clock` is kept by reference for the destructor's log line and must outlive this object;
// `status` is used only during construction.
MountedFolder::MountedFolder(const EngineParts& parts, const std::filesystem::path& folder, EngineStatus& status,
                             const Clock& clock)
    : folder_(folder), clock_(clock) {
  if (!parts.mount_folder) return;
  auto mount = parts.mount_folder(folder);
  if (mount) {
    // A mounter that reports success must give a non-null mount, as it is used right below.
    mount_ = std::move(*mount);
    core::log_line(core::LogLevel::Info, core::tr("Папка доступна всем программам: {folder}", {{"folder", path_string(folder)}}),
                   clock);
    // Told once a process: every engine start mounts again, and the answer does not change.
    static std::atomic<bool> told_read_ahead{false};
    // The exchange is reached only when read-ahead was not widened, so a good mount does not use
    // up the notice. The first caller gets false back and logs; later ones get true, even for
    // another folder.
    if (!mount_->read_ahead_widened() && !told_read_ahead.exchange(true))
      core::log_line(core::LogLevel::Info,
                     core::tr("Система не разрешила расширить упреждающее чтение папки {folder}; первое чтение "
                              "больших файлов будет медленнее",
                              {{"folder", path_string(folder)}}),
                     clock);
    return;
  }
  std::string message = core::tr("Облачные файлы папки {folder} не откроются в других программах: {error}",
                                 {{"folder", path_string(folder)}, {"error", mount.error().message}});
  // Logged first, because the next line moves the text into the status.
  core::log_line(core::LogLevel::Warn, message, clock);
  set_engine_state(status, "error", std::move(message));
}

MountedFolder::~MountedFolder() {
  if (!mount_) return;
  if (auto unmounted = mount_->unmount(); !unmounted)
    core::log_line(core::LogLevel::Error,
                   core::tr("Не удалось отключить папку {folder}: {error}",
                            {{"folder", path_string(folder_)}, {"error", unmounted.error().message}}),
                   clock_);
  // Dropped even when unmount() failed: a destructor can return no error, so the log line is all
  // that reports it.
  mount_.reset();
}

}  // namespace vt::sync
