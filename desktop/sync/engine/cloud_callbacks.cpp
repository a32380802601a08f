/*
 * Links the callbacks of the sync root's connection to the engine's handlers. A callback copies
 * the layer's record into a FetchRequest or CloudNotice, looks up the installed handlers and
 * starts a counted, detached thread for the one it needs; the engine's own handlers then pass the
 * work to the step present in EngineParts at that moment. Where a handler or a thread is missing,
 * the callback itself answers the layer. The handlers are published once through a pointer and an
 * atomic flag, while the thread starter can be replaced under a lock.
 */
#include "desktop/sync/engine/cloud_callbacks.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <variant>

#include "desktop/core/i18n/i18n.h"
#include "desktop/core/log/log.h"
#include "desktop/sync/engine_parts/engine_parts.h"
#include "desktop/sync/paths/paths.h"
#include "desktop/sync/tables/local_helpers.h"
#include "platform/cloud_files/cloud_files.h"

namespace vt::sync {
namespace {

// CF_HANDLERS: set once, never cleared; read without a lock once set.
std::once_flag CF_HANDLERS_ONCE;
std::atomic<bool> CF_HANDLERS_READY{false};
std::shared_ptr<const CloudHandlers> CF_HANDLERS;

std::atomic<std::size_t> RUNNING_HANDLER_THREADS{0};
std::mutex THREAD_STARTER_LOCK;
ThreadStarter THREAD_STARTER;

// The acquire load pairs with the release store in install_cloud_handlers, so a caller that sees
// true also sees the finished pointer. The raw pointer stays valid because CF_HANDLERS is not
// reset after that.
const CloudHandlers* installed_handlers() {
  if (!CF_HANDLERS_READY.load(std::memory_order_acquire)) return nullptr;
  return CF_HANDLERS.get();
}

bool start_detached(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// Runs `body` on a handler thread of its own; false when no thread could be started.
bool start_handler_thread(std::function<void()> body) {
  // Copied under the lock and called outside it, so a slow start does not block
  // set_handler_thread_starter, and a starter replaced meanwhile stays alive for this call.
  ThreadStarter starter;
  {
    std::lock_guard lock(THREAD_STARTER_LOCK);
    starter = THREAD_STARTER;
  }
  // Counted before the start, since a short body could finish first: counting down from 0 would
  // wrap the unsigned value to a huge number.
  ++RUNNING_HANDLER_THREADS;
  auto counted = [body = std::move(body)] {
    body();
    --RUNNING_HANDLER_THREADS;
  };
  const bool started = starter ? starter(std::move(counted)) : start_detached(std::move(counted));
  // The body did not run, so its count is taken back here. A starter must therefore not run the
  // body and then return false, or the same thread would be counted down twice.
  if (!started) --RUNNING_HANDLER_THREADS;
  return started;
}

void log_not_started(const std::string& path) {
  core::log_line(core::LogLevel::Error,
                 core::tr("Не удалось запустить обработку файла: {path}", {{"path", display_path(path)}}));
}

CloudNotice notice_of(const platform::CallbackInfo& info) {
  CloudNotice notice;
  notice.path = callback_path(info.volume_dos_name, info.normalized_path);
  notice.identity = info.file_identity;
  notice.connection_key = info.connection_key;
  notice.transfer_key = info.transfer_key;
  notice.request_key = info.request_key;
  return notice;
}

}  // namespace

// When the handlers are already there the lambda does not run, so installed stays false. The
// pointer is written before the flag, so no reader can see the flag without the handlers.
bool install_cloud_handlers(CloudHandlers handlers) {
  bool installed = false;
  std::call_once(CF_HANDLERS_ONCE, [&] {
    CF_HANDLERS = std::make_shared<const CloudHandlers>(std::move(handlers));
    CF_HANDLERS_READY.store(true, std::memory_order_release);
    installed = true;
  });
  return installed;
}

bool cloud_handlers_installed() { return installed_handlers() != nullptr; }

CloudHandlers engine_cloud_handlers() {
  CloudHandlers handlers;
  // Holds its own EngineParts, so the step stays alive while it runs even if the engine's parts
  // are replaced. The request is moved only on the branch that returns, so fail_fetch below still
  // gets it whole.
  handlers.fetch = [](FetchRequest request) {
    EngineParts parts = engine_parts();
    if (parts.fetch) return parts.fetch(std::move(request));
    log_missing_part("загрузка файла при открытии");
    if (parts.cloud_files) fail_fetch(*parts.cloud_files, request);
  };
  handlers.on_delete = [](CloudNotice notice) {
    EngineParts parts = engine_parts();
    if (parts.on_delete) return parts.on_delete(std::move(notice));
    log_missing_part("удаление на сервере");
    if (parts.cloud_files) (void)ack_cloud_operation(*parts.cloud_files, notice, true);
  };
  handlers.on_rename = [](CloudNotice notice) {
    EngineParts parts = engine_parts();
    if (parts.on_rename) return parts.on_rename(std::move(notice));
    log_missing_part("переименование на сервере");
    if (parts.cloud_files) (void)ack_cloud_operation(*parts.cloud_files, notice, true);
  };
  return handlers;
}

// Joins the two without adding a separator: "C:" and "\dir\a.png" give "C:\dir\a.png", and an
// empty volume leaves the path as it is.
std::string callback_path(std::string_view volume_dos_name, std::string_view path) {
  std::string out(volume_dos_name);
  out += path;
  return out;
}

void fail_fetch(platform::CloudFiles& cloud_files, const FetchRequest& request) {
  platform::OperationInfo info{platform::CF_OPERATION_TYPE_TRANSFER_DATA, request.connection_key,
                               request.transfer_key, request.request_key};
  platform::TransferDataParameters failed;
  failed.completion_status = platform::STATUS_UNSUCCESSFUL;
  failed.offset = request.required_offset;
  failed.length = request.required_length;
  (void)cloud_files.execute(info, failed);
}

std::vector<platform::CallbackRegistration> cloud_callback_table(platform::CloudFiles& cloud_files) {
  // The callbacks keep this pointer, so the layer must outlive every call made through the table.
  platform::CloudFiles* layer = &cloud_files;

  auto fetch = [layer](const platform::CallbackInfo& info, const platform::CallbackParameters& params) {
    FetchRequest request;
    request.path = callback_path(info.volume_dos_name, info.normalized_path);
    request.identity = info.file_identity;
    request.connection_key = info.connection_key;
    request.transfer_key = info.transfer_key;
    request.request_key = info.request_key;
    if (const auto* data = std::get_if<platform::FetchDataParameters>(&params)) {
      request.required_offset = data->required_file_offset;
      request.required_length = data->required_length;
    }
    request.file_size = info.file_size;
    const CloudHandlers* handlers = installed_handlers();
    // Nobody would answer: the reading program gets its failure now, not at the time-out.
    if (!handlers || !handlers->fetch) return fail_fetch(*layer, request);
    // The thread gets copies of the handler and the request, since it may run after the callback
    // has returned. The local request is still there for fail_fetch if the start fails.
    if (!start_handler_thread([handler = handlers->fetch, request] { handler(request); })) {
      log_not_started(request.path);
      fail_fetch(*layer, request);
    }
  };

  auto on_delete = [layer](const platform::CallbackInfo& info, const platform::CallbackParameters& params) {
    CloudNotice notice = notice_of(info);
    if (const auto* data = std::get_if<platform::DeleteParameters>(&params))
      notice.is_directory = (data->flags & platform::CF_CALLBACK_DELETE_FLAG_IS_DIRECTORY) != 0;
    const CloudHandlers* handlers = installed_handlers();
    if (!handlers || !handlers->on_delete) {
      (void)ack_cloud_operation(*layer, notice, true);
      return;
    }
    if (!start_handler_thread([handler = handlers->on_delete, notice] { handler(notice); })) {
      // A deletion always goes ahead locally; the change feed brings the file back if the
      // service still has it.
      log_not_started(notice.path);
      (void)ack_cloud_operation(*layer, notice, true);
    }
  };

  auto on_rename = [layer](const platform::CallbackInfo& info, const platform::CallbackParameters& params) {
    CloudNotice notice = notice_of(info);
    if (const auto* data = std::get_if<platform::RenameParameters>(&params)) {
      notice.target = callback_path(info.volume_dos_name, data->target_path);
      notice.is_directory = (data->flags & platform::CF_CALLBACK_RENAME_FLAG_IS_DIRECTORY) != 0;
      notice.target_in_scope = (data->flags & platform::CF_CALLBACK_RENAME_FLAG_TARGET_IN_SCOPE) != 0;
    } else {
      // An empty target rather than a missing one, so a rename can still be told from a delete,
      // whose notice has no target.
      notice.target = std::string();
    }
    const CloudHandlers* handlers = installed_handlers();
    if (!handlers || !handlers->on_rename) {
      (void)ack_cloud_operation(*layer, notice, true);
      return;
    }
    if (!start_handler_thread([handler = handlers->on_rename, notice] { handler(notice); })) {
      // Nobody can carry the rename over to the service: refusing it keeps both sides alike.
      log_not_started(notice.path);
      (void)ack_cloud_operation(*layer, notice, false);
    }
  };

  return {{platform::CF_CALLBACK_TYPE_FETCH_DATA, fetch},
          {platform::CF_CALLBACK_TYPE_NOTIFY_DELETE, on_delete},
          {platform::CF_CALLBACK_TYPE_NOTIFY_RENAME, on_rename},
          {platform::CF_CALLBACK_TYPE_NONE, {}}};
}

void set_handler_thread_starter(ThreadStarter starter) {
  // A start already under way keeps the starter it copied; the new one counts from the next start.
  std::lock_guard lock(THREAD_STARTER_LOCK);
  THREAD_STARTER = std::move(starter);
}

std::size_t running_handler_threads() { return RUNNING_HANDLER_THREADS.load(); }

}  // namespace vt::sync
