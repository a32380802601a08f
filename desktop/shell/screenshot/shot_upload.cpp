/*
 * Finishes a screenshot in two stages. The command functions check the page's body where there is
 * one, close the overlay, empty the shot store and hand the picture to a quick worker. The worker
 * functions then do the slow part, upload or decoding, and end in a notification. Failures on the
 * upload path meet in upload_failed, so a crop that went wrong, unreadable settings, a missing
 * domain and a refused upload are reported alike. Workers hold the app by reference, so it must
 * outlive them.
 */
#include "desktop/shell/screenshot/shot_upload.h"

#include <memory>

#include "desktop/core/i18n/i18n.h"
#include "desktop/core/log/log.h"
#include "desktop/core/log/notify.h"
#include "desktop/core/settings/settings.h"
#include "desktop/shell/screenshot/quick_names.h"
#include "desktop/shell/screenshot/quick_worker.h"
#include "desktop/shell/screenshot/shot_host.h"
#include "desktop/shell/send/send_run.h"
#include "desktop/upload/quick_upload/quick_upload.h"
#include "platform/png_codec.h"

namespace vt::shell {
namespace {

using core::tr;

// Does nothing without a notification backend; a failure to notify is dropped, since the outcome
// of the screenshot is already settled.
void show(core::App& app, const std::string& title, const std::string& body) {
  if (app.notifications) (void)core::notify(*app.notifications, title, body);
}

void upload_failed(core::App& app, const std::string& message) {
  core::log_line(core::LogLevel::Error, tr("Скриншот не загружен: {error}", {{"error", message}}), *app.clock);
  show(app, tr("Скриншот не загружен"), message);
}

void destroy_window(const std::string& window) {
  if (shot_host().destroy) shot_host().destroy(window);
}

}  // namespace

Result<std::string> upload_under_free_name(const QuickUploader& upload, const std::string& domain,
                                           const std::string& folder, const std::string& subpath,
                                           const std::string& file_name, const std::vector<std::uint8_t>& bytes,
                                           const std::string& content_type) {
  constexpr long kNameTaken = 409;
  // Result needs a value to start from; the first try replaces it. If the tries run out, the
  // caller gets the service's last refusal.
  Result<std::string> link = fail(tr("Файл с таким именем уже есть на сервере"), FailureKind::Refused, kNameTaken);
  for (int n = 1; n <= kSendNameTries; ++n) {
    // The bytes are copied for each try, because the uploader takes them by value and a later try
    // needs them again.
    link = upload(domain, folder, subpath, send_candidate_name(file_name, n), bytes, content_type);
    // Another name helps only against 409. Success and any other error, such as 403, end the loop.
    if (link || link.error().code != kNameTaken) break;
  }
  return link;
}

// Stops at the first obstacle, in the order picture, settings, domain, upload, so nothing is sent
// unless the earlier steps succeeded. The file name is made once from the clock; retries vary that
// one name.
void upload_screenshot(core::App& app, Result<std::vector<std::uint8_t>> png, const QuickUploader& upload) {
  if (!png) return upload_failed(app, png.error().message);
  auto settings = core::load_settings(app.folders);
  if (!settings) return upload_failed(app, settings.error().message);
  auto domain = quick_upload_domain(*settings);
  if (!domain) {
    return upload_failed(app, tr("Нет домена для скриншотов: войдите в приложение и дождитесь синхронизации"));
  }
  auto link = upload_under_free_name(upload, *domain, "img", trim_subfolder(settings->shot_subfolder),
                                    screenshot_file_name(app.clock->wall_now()), *png, "image/png");
  if (!link) return upload_failed(app, link.error().message);
  // A missing or refusing clipboard doesn't turn the upload into a failure: only the notice's
  // title changes, and its body still carries the link.
  const bool copied = app.write_clipboard && app.write_clipboard(*link);
  core::log_line(core::LogLevel::Ok, tr("Скриншот загружен: {url}", {{"url", *link}}), *app.clock);
  show(app, copied ? tr("Скриншот загружен, ссылка скопирована") : tr("Скриншот загружен"), *link);
}

void upload_screenshot(core::App& app, Result<std::vector<std::uint8_t>> png) {
  upload_screenshot(app, std::move(png),
                    [](const std::string& domain, const std::string& folder, const std::string& subpath,
                       const std::string& name, std::vector<std::uint8_t> bytes, const std::string& type) {
                      return upload::quick_upload_file(domain, folder, subpath, name, std::move(bytes), type);
                    });
}

void shot_copy_worker(core::App& app, std::string png) {
  // The lambda gathers the three ways to fail, a broken PNG, no clipboard and a refused write,
  // into one Status, so the notices are chosen in one place.
  auto copied = [&]() -> Status {
    auto pixels = platform::decode_png_rgba(png);
    if (!pixels) return pixels.error();
    webshell::Clipboard* clipboard = shot_host().clipboard;
    if (!clipboard) return fail(tr("Не встроено: {what}", {{"what", "clipboard"}}));
    return clipboard->write_image(webshell::ClipboardImage{static_cast<int>(pixels->width),
                                                           static_cast<int>(pixels->height),
                                                           std::move(pixels->rgba)});
  }();
  if (copied) return show(app, tr("Скриншот скопирован в буфер обмена"), "");
  show(app, tr("Не удалось скопировать: {error}", {{"error", copied.error().message}}), "");
}

void shot_crop_and_upload(core::App& app, const std::string& window, ShotArea area) {
  destroy_window(window);
  // Taken here, so a second finish finds nothing; cut and encoded off the main thread.
  auto shot = std::make_shared<std::optional<LastShot>>(take_last_shot());
  // The pointer lets a non-mutable lambda move the shot out. With nothing stored the optional is
  // empty, and crop_shot's error goes to the upload's failure notice.
  start_quick_worker(app, [&app, shot, area] { upload_screenshot(app, crop_shot(std::move(*shot), area)); });
}

Status shot_upload(core::App& app, const std::string& window, const std::string& body) {
  if (!platform::looks_like_png(body)) return fail(tr("Скриншот не получился"));
  // The picture comes from the page, not from the store, so the stored shot can be cleared before
  // the worker starts.
  std::vector<std::uint8_t> png(body.begin(), body.end());
  destroy_window(window);
  clear_last_shot();
  // `mutable` allows the captured bytes to be moved on; in a const lambda the move would silently
  // copy them.
  start_quick_worker(app, [&app, png = std::move(png)]() mutable { upload_screenshot(app, std::move(png)); });
  return ok();
}

Status shot_copy(core::App& app, const std::string& window, const std::string& body) {
  if (!platform::looks_like_png(body)) return fail(tr("Скриншот не получился"));
  destroy_window(window);
  clear_last_shot();
  start_quick_worker(app, [&app, png = body] { shot_copy_worker(app, png); });
  return ok();
}

}  // namespace vt::shell
