/*
 * Takes a request from its checks to the clipboard. send_run_start cleans the options, claims
 * SEND_BUSY and hands a SendJob to a detached thread, where send_upload_worker passes the paths
 * one by one through send_one. That function uploads under numbered names until one is free, and
 * its failure ends one file, not the run. The worker gives SEND_BUSY back before it copies the
 * links and emits "send-done"; a notice follows unless the send window has the focus.
 */
#include "desktop/shell/send/send_run.h"

#include <atomic>
#include <filesystem>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "base/build_settings.h"
#include "desktop/core/i18n/i18n.h"
#include "desktop/core/log/log.h"
#include "desktop/core/log/notify.h"
#include "desktop/core/settings/settings.h"
#include "desktop/core/settings/utf8.h"
#include "desktop/service/api/api_client.h"
#include "desktop/shell/link_copy/link_copy.h"
#include "desktop/shell/send/send_files.h"
#include "desktop/shell/send/send_window.h"
#include "desktop/sync/activities/activities.h"
#include "desktop/sync/session/session.h"
#include "desktop/sync/tables/engine_flags.h"
#include "desktop/upload/prepare_upload/prepare_upload.h"
#include "desktop/upload/resumable/resumable.h"
#include "desktop/upload/upload_single/upload_single.h"
#include "desktop/upload/webp/webp.h"

namespace vt::shell {
namespace {

namespace fs = std::filesystem;

// Claimed by send_run_start and cleared by the worker after its last file, so two runs never
// upload at once.
std::atomic<bool> SEND_BUSY{false};

struct SendJob {
  core::App& app;
  std::string window;
  SendOptions options;
};

// Strips ASCII white space only. In " demo-site " the first kept character is at 1 and the last at
// 9, so 9 characters stay.
std::string trimmed(const std::string& text) {
  auto first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string::npos) return {};
  auto last = text.find_last_not_of(" \t\r\n\v\f");
  return text.substr(first, last - first + 1);
}

void emit_send_progress(core::App& app, const std::string& window, const std::string& path, const char* state,
                        const std::optional<std::string>& url, const std::optional<std::string>& error) {
  nlohmann::json payload;
  payload["path"] = path;
  payload["state"] = state;
  // Both keys are in each event, null where there is no value; a "busy" event has both null.
  payload["url"] = url ? nlohmann::json(*url) : nlohmann::json(nullptr);
  payload["error"] = error ? nlohmann::json(*error) : nlohmann::json(nullptr);
  app.emit(window, "send-progress", payload);
}

// A whole file's bytes may be read: not a folder, not too large, has a name.
std::optional<std::string> file_problem(const fs::path& file) {
  // Opening the file tells whether this user may read it, which its size would not.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return core::valid_utf8(std::generic_category().message(errno));
  ::close(fd);
  std::error_code error;
  // Opening a folder read-only succeeds on POSIX systems, so the open above does not rule one out.
  if (fs::is_directory(file, error)) return core::tr("Это папка: выберите файлы внутри неё");
  auto size = fs::file_size(file, error);
  if (error) return core::valid_utf8(error.message());
  if (size > kSendMaxBytes) return core::tr("Файл слишком большой");
  if (file.filename().empty()) return core::tr("Это не файл");
  return std::nullopt;
}

// What stays the same over all tries for one file; only the name and the replace flag change
// between calls of upload_as.
struct Place {
  std::string base, key, domain, folder, sub;
  std::optional<std::uint64_t> ttl;
  std::uint64_t activity = 0;
};

upload::UploadOutcome upload_as(const service::HttpClient& client, const Place& place, const fs::path& bytes,
                                std::uint64_t size, const std::string& name, bool replace) {
  std::optional<std::string> subpath;
  if (!place.sub.empty()) subpath = place.sub;
  // Exactly kSingleUploadMax bytes still go in one request. Only the session is given the
  // activity's id.
  if (size > upload::kSingleUploadMax) {
    sync::ResumableUpload upload{bytes, place.domain, place.folder, name, place.activity, std::nullopt, subpath,
                                 place.ttl};
    // With domain demo-site, folder docs, sub a/b and name note.txt the address ends in
    // /demo-site/docs/a/b/note.txt, so the subfolder is already in it.
    if (replace) {
      // The session names the file it replaces by its raw address and carries no subpath.
      std::string address = std::string(build::kCdnBase) + "/" + place.domain + "/" + place.folder + "/" +
                            (place.sub.empty() ? "" : place.sub + "/") + name;
      upload.overwrite = sync::ResumableUpload::Overwrite{address, std::nullopt};
      upload.subpath.reset();
    }
    return upload::upload_resumable(client, place.base, place.key, upload);
  }
  upload::SingleUpload upload;
  upload.path = bytes;
  upload.domain = place.domain;
  upload.folder = place.folder;
  upload.file_name = name;
  if (replace) upload.custom_filename = name;
  upload.subpath = subpath;
  upload.ttl = place.ttl;
  return upload::upload_single(client, place.base, place.key, upload);
}

// One file from its checks to its link; the failure's text otherwise.
Result<std::string> send_one(const SendJob& job, const std::string& path, const std::string& name) {
  const auto& options = job.options;
  fs::path file = path;
  std::optional<fs::path> converted;
  // Any outcome but WebpConverted leaves `converted` empty, and the original goes up instead.
  if (options.webp) {
    auto webp = upload::convert_to_webp(path);
    if (auto* copy = std::get_if<upload::WebpConverted>(&webp)) converted = copy->path;
  }
  // The converted copy and the folder made for it go when this file is done, whatever happens.
  struct DropCopy {
    // Refers to `converted`, which is declared earlier and so outlives this object. `prepared` is
    // declared later and goes first, so the copy is still there as long as `prepared` is.
    const std::optional<fs::path>& copy;
    ~DropCopy() {
      if (!copy) return;
      std::error_code ignored;
      fs::remove(*copy, ignored);
      fs::remove(copy->parent_path(), ignored);  // only when empty
    }
  } drop_copy{converted};
  const fs::path sent = converted.value_or(file);

  Place place;
  place.domain = trimmed(options.domain);
  // The folder follows the original name, while send_name below follows the file really sent:
  // photo.jpg goes up as photo.webp, in the folder for jpg.
  place.folder = folder_for_extension(name);
  place.sub = options.sub;
  place.ttl = options.ttl;
  // Asked for each file, so signing out during a run fails the files still to come.
  auto session = sync::current_session();
  if (!session) return fail(core::tr("нет входа"));
  place.base = session->base;
  place.key = session->key;

  const std::string send_name = core::valid_utf8(sent.filename().string());
  std::error_code size_error;
  std::uint64_t size = fs::file_size(sent, size_error);
  if (size_error) size = 0;
  sync::ActivityScope activity("upload", send_name, size);
  place.activity = activity.id();
  auto client = service::api_client();

  if (auto problem = file_problem(sent)) return fail(*problem);
  upload::PreparedUpload prepared = upload::prepare_upload_bytes(sent);

  const std::string taken = core::tr("Файл с таким именем уже есть на сервере");
  // This failure stands when every try finds its name taken, since `continue` leaves it untouched.
  Result<std::string> result = fail(taken);
  for (int n = 1; n <= kSendNameTries; ++n) {
    auto outcome = upload_as(*client, place, prepared.path(), size, send_candidate_name(send_name, n), false);
    if (auto* done = std::get_if<upload::Uploaded>(&outcome)) {
      result = done->resp.url;
      break;
    }
    auto* failed = std::get_if<upload::Failed>(&outcome);
    // A taken name is recognised by its message alone, so this text must stay equal to the one the
    // upload gives. Any other failure ends the tries.
    if (failed && failed->message == taken) {
      if (!options.overwrite) continue;
      // With overwrite on, the loop never gets past n = 1, so send_name is the very name just
      // refused.
      auto replaced = upload_as(*client, place, prepared.path(), size, send_name, true);
      if (auto* done = std::get_if<upload::Uploaded>(&replaced)) {
        result = done->resp.url;
      } else {
        result = fail(upload_conflict_text(replaced));
      }
      break;
    }
    result = fail(upload_conflict_text(outcome));
    break;
  }
  if (result) {
    sync::WAKE = true;
    sync::QUOTA_REFRESH = true;
  }
  return result;
}

void send_upload_worker(SendJob job) {
  std::vector<std::string> links;
  int failed = 0;
  for (const auto& path : job.options.paths) {
    emit_send_progress(job.app, job.window, path, "busy", std::nullopt, std::nullopt);
    const std::string name = core::valid_utf8(fs::path(path).filename().string());
    auto url = send_one(job, path, name);
    if (url) {
      core::log_line(core::LogLevel::Ok, core::tr("Загружено на CDN: {url}", {{"url", *url}}));
      links.push_back(format_link(*url, name_from_url(*url), job.options.format));
      emit_send_progress(job.app, job.window, path, "ok", *url, std::nullopt);
    } else {
      core::log_line(core::LogLevel::Error,
                     core::tr("Не загружен {name}: {error}", {{"name", name}, {"error", url.error().message}}));
      ++failed;
      emit_send_progress(job.app, job.window, path, "error", std::nullopt, url.error().message);
    }
  }
  // Cleared before "send-done" goes out, so that a page starting its next run on that event is not
  // refused.
  SEND_BUSY = false;

  std::string text;
  for (const auto& link : links) text += (text.empty() ? "" : "\n") + link;
  // Without a single link the clipboard keeps what it held.
  bool copied = !links.empty() && write_clipboard(job.app, text);
  nlohmann::json done = {{"ok", links.size()}, {"failed", failed}, {"copied", copied}};
  job.app.emit(job.window, "send-done", done);

  // When the question itself fails, as with a closed window, the notice is still shown.
  auto focused = send_window_focused();
  if (focused && *focused) return;
  std::string title;
  // Failures come before the clipboard in the title: two links copied and one file failed give the
  // counts 2 and 1.
  if (failed > 0) {
    title = core::tr("Загружено: {ok}, с ошибкой: {failed}",
                     {{"ok", std::to_string(links.size())}, {"failed", std::to_string(failed)}});
  } else if (copied) {
    title = core::tr("Загружено на CDN, ссылки скопированы");
  } else {
    title = core::tr("Загружено на CDN");
  }
  if (job.app.notifications) (void)core::notify(*job.app.notifications, title, text);
}

}  // namespace

bool send_busy() { return SEND_BUSY; }

std::string send_candidate_name(const std::string& name, int n) {
  if (n <= 1) return name;
  // The number goes before the last dot, so "a.tar.gz" with 2 gives "a.tar-2.gz". A dot at the
  // very start begins no extension, and the number goes to the end.
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name + "-" + std::to_string(n);
  return name.substr(0, dot) + "-" + std::to_string(n) + name.substr(dot);
}

std::string upload_conflict_text(const upload::UploadOutcome& outcome) {
  if (std::holds_alternative<upload::Conflict>(outcome)) return core::tr("файл изменился и на сервере, и на компьютере");
  // A failure with an empty message falls through to the last text, so the row is never blank.
  if (auto* failed = std::get_if<upload::Failed>(&outcome); failed && !failed->message.empty()) return failed->message;
  return core::tr("файл переименован или удалён во время загрузки");
}

Status send_run_start(core::App& app, const std::string& window, SendOptions options) {
  if (options.format != "url" && options.format != "md" && options.format != "html" && options.format != "bb")
    options.format = "url";
  if (options.ttl && (*options.ttl < kSendTtlMin || *options.ttl > kSendTtlMax)) options.ttl.reset();
  // Checked before SEND_BUSY is claimed: only the worker clears the flag, and a refusal after the
  // claim would block later runs.
  if (core::only_white_space(options.domain)) return fail(core::tr("Выберите домен"), FailureKind::InvalidArgument);
  // The exchange tests and sets in one step, so of two simultaneous calls just one goes on.
  if (SEND_BUSY.exchange(true)) return fail(core::tr("Загрузка уже идёт"), FailureKind::Refused);
  // Cleaned before it is stored, so the settings and the uploads use the same subfolder. The
  // result of storing is ignored: choices that could not be saved do not stop the run.
  options.sub = sanitize_upload_name(options.sub);
  (void)core::update_settings(app.folders, [&options](core::Settings& settings) -> Status {
    settings.upload_domain = options.domain;
    settings.upload_sub = options.sub;
    settings.upload_overwrite = options.overwrite;
    settings.upload_webp = options.webp;
    settings.link_format = options.format;
    return ok();
  });
  std::thread(send_upload_worker, SendJob{app, window, std::move(options)}).detach();
  return ok();
}

}  // namespace vt::shell
