/*
 * Runs the update check and the install, and keeps their progress in `app.state.update`, which
 * `update_mutex` guards. A check stores an offer; an install copies that offer, downloads into
 * memory, verifies the signature, writes the file, starts it and asks the program to quit. Network
 * requests run without the lock, so the state can be read during a download. Failures of an
 * install after it has claimed the state go through one helper that releases the claim.
 */
#include "desktop/shell/update/updates.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "base/build_settings.h"
#include "base/minisign.h"
#include "desktop/core/i18n/i18n.h"
#include "desktop/core/log/log.h"
#include "desktop/core/log/notify.h"
#include "desktop/core/settings/settings.h"
#include "desktop/shell/update/update_manifest.h"
#include "platform/os_error.h"

namespace vt::shell {
namespace {

// Filled by position, so the order here has to follow the fields of UpdateInfo.
core::UpdateInfo info_of(const FoundUpdate& found) {
  return core::UpdateInfo{found.version, found.notes, found.pub_date, found.url, found.signature};
}

// The failure of an install: recorded, logged and returned, with `done` and `total` as reached.
Failure install_failed(core::App& app, const std::string& why) {
  std::string message = core::tr("Не удалось установить обновление: {error}", {{"error", why}});
  {
    // Clearing `installing` lets a later attempt run; `available` is left alone, so the offer
    // survives the failure. The lock ends before the message is logged.
    std::lock_guard lock(app.state.update_mutex);
    app.state.update.installing = false;
    app.state.update.error = message;
  }
  core::log_line(core::LogLevel::Error, message);
  return fail(message, FailureKind::Other);
}

}  // namespace

// Gives text such as "05.03 14:07", 11 characters, well within the buffer.
std::string check_time_text(WallTime at) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  // The reentrant form fills the caller's own struct, so checks on different threads do not share
  // a static one.
  localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%d.%m %H:%M", &local);
  return text;
}

Status update_check(core::App& app) { return update_check(app, system_updater()); }
Status update_install(core::App& app) { return update_install(app, system_updater()); }

Status update_check(core::App& app, const Updater& updater) {
  const bool machine = updater.per_machine && updater.per_machine();
  const std::string url = update_endpoint(updater.endpoint, machine ? kUpdateMachineTarget : kUpdateTarget,
                                          kUpdateArch, build::kVersion);
  // This failure stands when no `fetch` is set, and is then reported like a failed request.
  Result<std::optional<FoundUpdate>> found = fail("the updater has no transport");
  if (updater.fetch) {
    auto answer = updater.fetch(url);
    found = answer ? read_update_manifest(answer->status, answer->body, build::kVersion)
                   : Result<std::optional<FoundUpdate>>(answer.error());
  }

  // Taken once the answer is in, and stored for failed checks too.
  std::string checked = check_time_text(app.clock->wall_now());
  std::lock_guard lock(app.state.update_mutex);
  core::UpdateState& state = app.state.update;
  state.checked = std::move(checked);
  if (!found) {
    // Only the error changes here: an offer found by an earlier check stays installable while the
    // server cannot be reached.
    state.error = core::tr("Не удалось проверить обновления: {error}", {{"error", found.error().message}});
    return found.error();
  }
  if (!*found) {
    state.available.reset();
    state.error.reset();
    return ok();
  }
  const FoundUpdate& update = **found;
  // A version already on offer is not announced again: a second check that finds 0.38.0 logs
  // nothing, yet its address and signature are still refreshed below.
  if (!state.available || state.available->version != update.version) {
    core::log_line(core::LogLevel::Info, core::tr("Доступна новая версия приложения: {version}", {{"version", update.version}}));
    auto settings = core::load_settings(app.folders);
    // The notice is for users who install by hand; if the settings cannot be loaded, none is
    // shown.
    if (settings && !settings->auto_update) {
      core::notify_once("available:" + update.version, core::tr("Доступна новая версия Varnotek CDN"),
                        core::tr("Версия {version} готова к установке. Откройте «Настройки», чтобы обновить.",
                                 {{"version", update.version}}));
    }
  }
  state.available = info_of(update);
  state.error.reset();
  return ok();
}

Status update_install(core::App& app, const Updater& updater) {
  core::UpdateInfo update;
  {
    std::lock_guard lock(app.state.update_mutex);
    core::UpdateState& state = app.state.update;
    if (state.installing) return ok();  // one download at a time; the second asks nothing
    if (!state.available) return fail(core::tr("Новой версии нет"), FailureKind::NotFound);
    update = *state.available;
    // Set under the same lock as the test above, so two callers cannot both get past it. The offer
    // is copied for use after the lock is released.
    state.installing = true;
    state.done = 0;
    state.total = 0;
    state.error.reset();
  }
  core::log_line(core::LogLevel::Info, core::tr("Скачиваю обновление {version}", {{"version", update.version}}));

  if (!updater.download) return install_failed(app, "the updater has no transport");
  std::string bytes;
  const std::uint64_t most = updater.most_bytes;
  auto head = [&](long status, std::optional<std::uint64_t> length) -> Status {
    if (status < 200 || status > 299) return fail("the update server answered with status " + std::to_string(status));
    if (length && *length > most) {
      return fail("the update is larger than " + std::to_string(most) + " bytes (" + std::to_string(*length) + ")");
    }
    std::lock_guard lock(app.state.update_mutex);
    // Without a length the total stays 0, which means unknown.
    if (length) app.state.update.total = *length;
    return ok();
  };
  auto piece = [&](std::string_view data) -> Status {
    // Tested before appending, so `bytes` never grows past the limit: with a limit of 5000 and
    // 4096 held, a piece of 1000 would make 5096 and is refused, leaving `done` at 4096.
    if (bytes.size() + data.size() > most) return fail("the update is larger than " + std::to_string(most) + " bytes");
    {
      std::lock_guard lock(app.state.update_mutex);
      app.state.update.done += data.size();
    }
    bytes.append(data);
    return ok();
  };
  if (auto downloaded = updater.download(update.url, head, piece); !downloaded) {
    return install_failed(app, downloaded.error().message);
  }
  core::log_line(core::LogLevel::Info, core::tr("Обновление скачано, запускаю установку"));

  // Covers the whole download and comes before any file is written, so a mismatch leaves nothing
  // on disk to start.
  if (auto verified = verify_minisign(bytes, update.signature, updater.public_key); !verified) {
    return install_failed(app, verified.error().message);
  }
  if (!updater.installer_folder || !updater.start) return install_failed(app, "the updater cannot start installers");
  auto folder = updater.installer_folder();
  if (!folder) return install_failed(app, folder.error().message);
  auto installer = write_installer(*folder, bytes, update.version);
  if (!installer) return install_failed(app, installer.error().message);
  if (auto started = updater.start({installer->string(), "/UPDATE", "/P"}); !started) {
    return install_failed(app, started.error().message);
  }
  // The installer replaces the program: it ends in order (the folder unmounted) with code 0.
  if (app.quit_program) app.quit_program();
  // `installing` stays true after success, so another call made before the program ends does not
  // start a second installer.
  return ok();
}

Result<std::filesystem::path> write_installer(const std::filesystem::path& folder, std::string_view bytes,
                                              std::string_view version) {
  // Tries vtcdn-setup-0.38.0, then the same name with -1 and so on up to -100. If that last name
  // is taken too, the "exists" error is returned.
  for (int attempt = 0;; ++attempt) {
    const auto path = folder / ("vtcdn-setup-" + std::string(version) + (attempt ? "-" + std::to_string(attempt) : ""));
    // O_EXCL makes the call fail on an existing name, a symbolic link included, instead of opening
    // what is there.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0 && errno == EEXIST && attempt < 100) continue;
    if (fd < 0) return platform::os_failure(errno);
    ::fchmod(fd, 0700);  // whatever the umask says
    std::size_t written = 0;
    // A write may take only part of the data, so the loop goes on from the count reached; an
    // interrupted call is simply repeated.
    while (written < bytes.size()) {
      ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // Saved first because close and unlink may change errno. A write that returns 0 sets no
        // errno, so EIO stands in.
        const int error = n < 0 ? errno : EIO;
        ::close(fd);
        ::unlink(path.c_str());
        return platform::os_failure(error);
      }
      written += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close, so the file counts as complete only
    // after this. It also has to be closed before it is started: Linux refuses to execute a file
    // still open for writing.
    if (::close(fd) != 0) {
      const int error = errno;
      ::unlink(path.c_str());
      return platform::os_failure(error);
    }
    return path;
  }
}

}  // namespace vt::shell
