/*
 * Brings paths to the send window and gives its page what it needs. Paths from arguments, the file
 * dialog or other callers enter the pending queue first, and only then is an opening scheduled on
 * the application's runtime, which waits and posts open_send_window to the main thread. An
 * existing window is told by an event and raised, otherwise the host creates one; neither way
 * carries the paths. The page fetches them with send_take, together with the stored choices.
 */
#include "desktop/shell/send/send_window.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "base/build_settings.h"
#include "desktop/core/i18n/i18n.h"
#include "desktop/core/log/log.h"
#include "desktop/core/settings/settings.h"
#include "desktop/shell/send/send_files.h"
#include "desktop/shell/send/send_queue.h"
#include "desktop/shell/send/send_run.h"
#include "desktop/sync/tables/file_index.h"
#include "webshell/dialogs.h"

namespace vt::shell {
namespace {

// The wait of schedule_send_window; the longer one below lets send_from_args gather several calls
// into one opening.
constexpr auto kOpenDelay = std::chrono::milliseconds(250);
constexpr auto kGatherDelay = std::chrono::milliseconds(400);

std::atomic<bool> SEND_OPEN_SCHEDULED{false};

std::mutex SEND_HOST_LOCK;
SendWindowHost SEND_HOST;

// Returns a copy, so the callbacks run without the lock and may themselves reach
// set_send_window_host.
SendWindowHost host() {
  std::lock_guard lock(SEND_HOST_LOCK);
  return SEND_HOST;
}

void post_open(core::App& app) {
  if (app.run_on_main) app.run_on_main([&app] { open_send_window(app); });
}

}  // namespace

webshell::WindowRecord send_window_record() {
  webshell::WindowRecord record;
  record.label = kSendWindow;
  record.page = "send.html";
  record.title = std::string(build::kProductName);
  record.inner_size = {620, 720};
  record.min_inner_size = webshell::Size{500, 560};
  record.centred = true;
  record.decorations = false;
  record.resizable = true;
  record.maximizable = false;
  record.shadow = true;
  record.visible = true;
  record.focus = true;
  record.create_at_start = false;
  return record;
}

void set_send_window_host(SendWindowHost next) {
  std::lock_guard lock(SEND_HOST_LOCK);
  SEND_HOST = std::move(next);
}

Result<bool> send_window_focused() {
  auto current = host();
  if (!current.focused) return fail("no send window");
  return current.focused();
}

void send_queue_add(core::App& app, const std::vector<std::string>& paths) {
  // Queued before the opening is scheduled, so the page finds the paths when it asks.
  pending_send_add(paths);
  schedule_send_window(app);
}

// The waits run as tasks of the application's runtime, which finishes them before the
// application goes: a detached thread could still be asleep when it is gone.
void schedule_send_window(core::App& app) {
  app.runtime.spawn([&app] {
    app.sleeper->sleep_for(kOpenDelay);
    post_open(app);
  });
}

void send_from_args(core::App& app, const std::string& path) {
  pending_send_add({path});
  // The path is already queued, so an opening still waiting covers it: three calls within 400 ms
  // open the window once.
  if (SEND_OPEN_SCHEDULED.exchange(true)) return;
  app.runtime.spawn([&app] {
    app.sleeper->sleep_for(kGatherDelay);
    // Cleared before the opening is posted: a path that comes after this gets an opening of its
    // own, and one that came before is already in the queue.
    SEND_OPEN_SCHEDULED.exchange(false);
    post_open(app);
  });
}

void open_send_window(core::App& app) {
  auto current = host();
  if (current.exists && current.exists()) {
    // The event has no payload; the paths stay queued until send_take.
    app.emit(kSendWindow, "send-files", nullptr);
    if (current.raise) current.raise();
    return;
  }
  Status created = current.create ? current.create() : Status(fail(core::tr("Не встроено: {what}", {{"what", "send"}})));
  if (!created) core::log_line(core::LogLevel::Error, created.error().message);
}

nlohmann::ordered_json send_take(core::App& app) {
  // This empties the queue, so a path is handed out only once.
  auto paths = pending_send_take();
  auto settings = core::load_settings(app.folders);
  auto domains = sync::indexed_domains();
  std::string domain;
  // The stored domain counts only while it is still among the indexed ones. After it come
  // first_upload_domain, then the first indexed domain, and last an empty string.
  if (settings && !settings->upload_domain.empty() &&
      std::find(domains.begin(), domains.end(), settings->upload_domain) != domains.end()) {
    domain = settings->upload_domain;
  } else if (auto first = first_upload_domain()) {
    domain = *first;
  } else if (!domains.empty()) {
    domain = domains.front();
  }
  // first_upload_domain may name a domain outside the index; it is added so that the chosen one is
  // in the list.
  if (!domain.empty() && std::find(domains.begin(), domains.end(), domain) == domains.end()) domains.push_back(domain);

  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const auto& path : paths) files.push_back(describe_send_file(path));
  nlohmann::ordered_json request;
  request["files"] = std::move(files);
  request["domains"] = domains;
  request["domain"] = domain;
  request["sub"] = settings ? settings->upload_sub : std::string();
  request["overwrite"] = settings ? settings->upload_overwrite : false;
  request["webp"] = settings ? settings->upload_webp : false;
  // Unlike the other switches, this one is on when the settings cannot be read.
  request["strip"] = settings ? settings->strip_meta : true;
  request["format"] = settings ? settings->link_format : std::string("url");
  request["busy"] = send_busy();
  return request;
}

Status send_pick(core::App& app, webshell::Dialogs* dialogs) {
  if (!dialogs) return fail(core::tr("Не встроено: {what}", {{"what", "dialogs"}}));
  webshell::OpenFilesOptions options;
  options.title = core::tr("Выберите файлы для загрузки на CDN");
  // The dialog gets its own thread, so the caller has its answer before the user has chosen.
  std::thread([&app, dialogs, options] {
    auto chosen = dialogs->open_files(options);
    // A failed dialog and an empty choice both end here, with nothing queued and no window opened.
    if (!chosen || chosen->empty()) return;
    std::vector<std::string> paths;
    for (const auto& path : *chosen) {
      if (path.starts_with('/')) paths.push_back(path);  // only local paths
    }
    if (!paths.empty()) send_queue_add(app, paths);
  }).detach();
  return ok();
}

}  // namespace vt::shell
