/*
 * Uploads what the clipboard holds and puts the resulting link back on it. The work runs on a
 * quick worker, which tries files, then a picture, then text, and stops at the first kind it
 * finds. Files go to the send queue; a picture or a text is uploaded at once under a name made
 * from the local time. Each outcome of such an upload is logged and shown as a notice.
 */
#include "desktop/shell/screenshot/clipboard_upload.h"


#include "desktop/core/i18n/i18n.h"
#include "desktop/core/log/log.h"
#include "desktop/core/log/notify.h"
#include "desktop/core/settings/settings.h"
#include "desktop/shell/screenshot/quick_names.h"
#include "desktop/shell/screenshot/quick_worker.h"
#include "desktop/shell/screenshot/shot_host.h"
#include "desktop/shell/send/send_window.h"
#include "desktop/upload/quick_upload/quick_upload.h"
#include "platform/png_codec.h"

namespace vt::shell {
namespace {

using core::tr;

// Without a notification service the notice is dropped, and a failure to show one is ignored.
void tell(core::App& app, const std::string& title, const std::string& body) {
  if (app.notifications) (void)core::notify(*app.notifications, title, body);
}

void clip_failed(core::App& app, const std::string& message) {
  core::log_line(core::LogLevel::Error, tr("Не удалось загрузить из буфера обмена: {error}", {{"error", message}}),
                 *app.clock);
  tell(app, tr("Не удалось загрузить из буфера обмена"), message);
}

void clip_uploaded(core::App& app, const std::string& link) {
  // A missing or failing clipboard does not undo the upload: it is still logged as a success, and
  // just the title leaves out the copied link.
  const bool copied = app.write_clipboard && app.write_clipboard(link);
  core::log_line(core::LogLevel::Ok, tr("Загружено из буфера обмена: {url}", {{"url", link}}), *app.clock);
  tell(app, copied ? tr("Загружено из буфера обмена, ссылка скопирована") : tr("Загружено из буфера обмена"), link);
}

// Text made up of ASCII white space alone counts as nothing to upload.
bool has_content(const std::string& text) {
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return true;
  }
  return false;
}

}  // namespace

void upload_clipboard(core::App& app) {
  // The worker keeps a reference to `app`, which must outlive it.
  start_quick_worker(app, [&app] { upload_clipboard_worker(app); });
}

void upload_clipboard_worker(core::App& app, const QuickUploader& upload) {
  webshell::Clipboard* clipboard = shot_host().clipboard;
  if (!clipboard) return clip_failed(app, tr("Не встроено: {what}", {{"what", "clipboard"}}));
  // Comes before the settings are read, so files reach the queue even when no upload domain is
  // known yet.
  if (auto files = clipboard->read_files(); files && !files->empty()) return send_queue_add(app, *files);

  auto settings = core::load_settings(app.folders);
  if (!settings) return clip_failed(app, settings.error().message);
  auto domain = quick_upload_domain(*settings);
  if (!domain) return clip_failed(app, tr("Нет домена для загрузки: войдите в приложение и дождитесь синхронизации"));
  const std::string stamp = local_stamp(app.clock->wall_now());
  const std::string subfolder = trim_subfolder(settings->clip_sub);

  // The outer check is for a failed read, the inner one for a clipboard without a picture; both
  // lead on to the text.
  if (auto image = clipboard->read_image(); image && *image) {
    auto png = platform::encode_png(static_cast<std::uint32_t>((*image)->width),
                                    static_cast<std::uint32_t>((*image)->height), (*image)->rgba);
    if (!png) return clip_failed(app, png.error().message);
    auto link = upload_under_free_name(upload, *domain, "img", subfolder, "clipboard-" + stamp + ".png", *png,
                                       "image/png");
    if (!link) return clip_failed(app, link.error().message);
    return clip_uploaded(app, *link);
  }
  if (auto text = clipboard->read_text(); text && *text && has_content(**text)) {
    // The text is uploaded as it is, with its outer white space kept.
    std::vector<std::uint8_t> bytes((*text)->begin(), (*text)->end());
    auto link = upload_under_free_name(upload, *domain, "docs", subfolder, "clipboard-" + stamp + ".txt", bytes,
                                       "text/plain");
    if (!link) return clip_failed(app, link.error().message);
    return clip_uploaded(app, *link);
  }
  tell(app, tr("Нечего загружать"), tr("В буфере обмена нет картинки, текста или файлов"));
}

void upload_clipboard_worker(core::App& app) {
  // Supplies the real uploader; the other overload takes it as a parameter, so a caller can pass a
  // different one.
  upload_clipboard_worker(app, [](const std::string& domain, const std::string& folder, const std::string& subpath,
                                  const std::string& name, std::vector<std::uint8_t> bytes, const std::string& type) {
    return upload::quick_upload_file(domain, folder, subpath, name, std::move(bytes), type);
  });
}

}  // namespace vt::shell
