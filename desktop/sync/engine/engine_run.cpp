#include "desktop/sync/engine/engine_run.h"

#include <exception>
#include <optional>
#include <system_error>
#include <thread>

#include "desktop/core/i18n/i18n.h"
#include "desktop/core/log/log.h"
#include "desktop/service/api/api_client.h"
#include "desktop/sync/engine/change_feed.h"
#include "desktop/sync/engine/sync_root.h"
#include "desktop/sync/engine/tick_loop.h"
#include "desktop/sync/engine_parts/engine_parts.h"
#include "desktop/sync/folder_mount/folder_mount.h"
#include "desktop/sync/tables/engine_flags.h"
#include "platform/cloud_files/cloud_files.h"

namespace vt::sync {
namespace {

// The free-space worker of this run. It watches the stop flag itself; the engine waits for it
// at its own end so that no worker of an old run outlives its engine.
class PinWorker {
 public:
  PinWorker(const EngineParts& parts, const std::filesystem::path& folder, std::shared_ptr<StopSignal> stop)
      : stop_(stop) {
    if (!parts.pin_worker) {
      log_missing_part("освобождение места и закрепление файлов");
      return;
    }
    try {
      thread_ = std::thread(parts.pin_worker, folder, std::move(stop));
    } catch (const std::system_error&) {
      core::log_line(core::LogLevel::Error, core::tr("Не удалось запустить освобождение места"));
    }
  }
  // The loop only ends once the stop is raised; a fault that ends it early raises it here.
  ~PinWorker() {
    if (!thread_.joinable()) return;
    stop_->request_stop();
    thread_.join();
  }

 private:
  std::shared_ptr<StopSignal> stop_;
  std::thread thread_;
};

void run(EngineStart& start) {
  const EngineParts parts = engine_parts();
  EngineStatus& status = *start.engine_status;
  if (!parts.cloud_files) {
    std::string message = core::tr("Не удалось подключить папку к Проводнику: {error}",
                                   {{"error", core::tr("слой облачных файлов не подключён")}});
    core::log_line(core::LogLevel::Error, message, *start.clock);
    set_engine_state(status, "error", std::move(message));
    return;
  }
  clear_left_mount(parts, start.sync_folder, *start.clock);
  auto root = connect_account_sync_root(*parts.cloud_files, start.sync_folder, start.account_id, status,
                                        *start.sync_root_id, *start.clock);
  if (!root) return;
  struct Disconnect {
    platform::CloudFiles& layer;
    platform::CF_CONNECTION_KEY key;
    ~Disconnect() { (void)layer.disconnect_sync_root(key); }
  } disconnect{*parts.cloud_files, root->key};
  // Taken down before the disconnect: programs' calls through it still reach the provider.
  const MountedFolder mounted(parts, root->folder, status, *start.clock);

  PinWorker pin_worker(parts, root->folder, start.stop_flag);
  const std::unique_ptr<service::HttpClient> client = service::api_client();
  EngineRun run{client.get(), start.base, start.key, root->folder, start.stop_flag.get(), &status, start.clock};

  LocalPass local_pass = parts.make_local_pass ? parts.make_local_pass() : LocalPass();
  bool told_no_local_pass = false;
  std::optional<std::string> cursor;
  WAKE.store(true, std::memory_order_release);

  TickSteps steps;
  steps.drop_cursor = [&] { cursor.reset(); };
  steps.poll = [&] { return sync_pull_changes(*client, start.base, start.key, cursor, root->folder, start.stop_flag.get()); };
  steps.read_quota = [&] {
    if (parts.read_quota) return parts.read_quota(run);
    log_missing_part("чтение квоты");
  };
  steps.local_pass = [&] {
    if (local_pass) return local_pass(run);
    if (!std::exchange(told_no_local_pass, true)) log_missing_part("загрузка новых и изменённых файлов");
  };
  run_tick_loop(steps, status, *start.stop_flag, *start.sleeper, *start.clock);
}

}  // namespace

void sync_engine_run(EngineStart start) {
  try {
    run(start);
  } catch (const std::exception& fault) {
    // A fault ends this engine like a normal end; the program goes on.
    core::log_line(core::LogLevel::Error, core::tr("Синхронизация прервана: {error}", {{"error", fault.what()}}));
  } catch (...) {
    core::log_line(core::LogLevel::Error, core::tr("Синхронизация прервана: {error}", {{"error", "?"}}));
  }
}

}  // namespace vt::sync
