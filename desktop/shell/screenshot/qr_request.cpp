/*
 * Passes a file's link from the file manager's verb to the main page through a slot of one.
 * request_qr fills the slot and then wakes the page; take_qr, called when the page asks, empties
 * it.
 */
#include "desktop/shell/screenshot/qr_request.h"

#include <utility>

#include "desktop/core/i18n/i18n.h"
#include "desktop/core/log/notify.h"
#include "desktop/core/settings/utf8.h"
#include "desktop/shell/link_copy/link_copy.h"

namespace vt::shell {

PendingQrSlot PENDING_QR;

void request_qr(core::App& app, platform::CloudFiles* cloud_files, const std::filesystem::path& path) {
  auto link = cdn_link_for_path(cloud_files, path);
  if (!link) {
    if (app.notifications) {
      (void)core::notify(*app.notifications, core::tr("Ссылку скопировать не удалось"), link.error().message);
    }
    return;
  }
  // The name ends up in JSON, and nlohmann's dump throws on invalid UTF-8, which a file name may
  // contain.
  PendingQr request{*link, core::valid_utf8(path.filename().string())};
  {
    std::lock_guard lock(PENDING_QR.mutex);
    // Stored before "show-qr" is posted, so a page that answers the event at once finds the
    // request.
    PENDING_QR.request = std::move(request);
  }
  if (!app.run_on_main) return;
  app.run_on_main([&app] {
    if (app.show_main) app.show_main();
    app.emit("main", "show-qr");
  });
}

nlohmann::ordered_json take_qr() {
  std::optional<PendingQr> request;
  {
    std::lock_guard lock(PENDING_QR.mutex);
    request = std::exchange(PENDING_QR.request, std::nullopt);
  }
  if (!request) return nullptr;
  nlohmann::ordered_json reply;
  reply["url"] = request->url;
  reply["name"] = request->name;
  return reply;
}

}  // namespace vt::shell
