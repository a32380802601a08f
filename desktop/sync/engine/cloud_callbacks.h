// The three callbacks of the sync root's connection (fetch data, delete, rename). Each copies
// what it needs out of the layer's record and hands it to a handler on a thread of its own, and
// returns at once. The handlers come from CF_HANDLERS, set once per process by the first engine
// that connects. Whatever happens, the layer is never left waiting for nothing: a fetch that no
// handler can take fails at once, and a delete or rename without a handler is acknowledged.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/sync/tables/cloud_records.h"
#include "platform/cloud_files/cf_types.h"

namespace vt::platform {
class CloudFiles;
}

namespace vt::sync {

struct CloudHandlers {
  std::function<void(FetchRequest)> fetch;
  std::function<void(CloudNotice)> on_delete;
  std::function<void(CloudNotice)> on_rename;
};

// Offers the handlers to CF_HANDLERS; the first set offered in the process stays (false and
// nothing changes when one is already there).
bool install_cloud_handlers(CloudHandlers handlers);
bool cloud_handlers_installed();

// The handlers the engine installs: each forwards to the step filled into the engine's parts
// at the moment it runs; an unfilled step fails the fetch at once, or acknowledges the delete
// or rename so the user's action goes ahead, with an error line in the activity log.
CloudHandlers engine_cloud_handlers();

// The volume's name followed by the path below it, as the layer gives them (here the volume
// name is empty and the path whole). Bytes are kept as they are: a file name need not be UTF-8.
std::string callback_path(std::string_view volume_dos_name, std::string_view path);

// The registration table of a connection: fetch data, delete, rename, then the end marker. The
// callbacks answer through `cloud_files` when no handler can take the work.
std::vector<platform::CallbackRegistration> cloud_callback_table(platform::CloudFiles& cloud_files);

// Fails a fetch at once: the reading program gets its error instead of waiting.
void fail_fetch(platform::CloudFiles& cloud_files, const FetchRequest& request);

// How handler threads are started: true when the thread runs. Tests replace it to make the
// start fail; nullptr restores the real one.
using ThreadStarter = std::function<bool(std::function<void()> body)>;
void set_handler_thread_starter(ThreadStarter starter);
// Handler threads still running (they are not joined: each ends with its handler).
std::size_t running_handler_threads();

}  // namespace vt::sync
