/*
 * Saves the language and then puts it in force, and sends a sample notification straight to the
 * notification service. Either command stops at its first failure: a language that could not be
 * saved changes neither the current language nor the menu.
 */
#include "desktop/commands/settings/language_commands.h"

#include "desktop/core/i18n/i18n.h"
#include "desktop/core/log/notify.h"
#include "desktop/core/settings/settings.h"

namespace vt::commands {

Status set_language(core::App& app, const std::string& language) {
  auto saved = core::update_settings(app.folders, [&language](core::Settings& s) -> Status {
    s.language = language;
    return ok();
  });
  if (!saved) return saved.error();
  // Comes before the menu is registered, so that its labels are made in the new language.
  core::set_current_language(core::resolve_language(saved->language));
  if (app.shell_menu_register) app.shell_menu_register();
  return ok();
}

Status test_notification(core::App& app) {
  const std::string title = tr("Уведомления Varnotek CDN");
  const std::string body = tr("Так будут выглядеть сообщения о конфликтах, ошибках загрузки и обновлениях.");
  // A missing service becomes an ordinary failure here, so both cases get the same wording below
  // and keep their own kind.
  Status shown = app.notifications ? core::notify(*app.notifications, title, body)
                                   : Status(fail(tr("служба уведомлений недоступна"), FailureKind::Unavailable));
  if (!shown) {
    return fail(tr("Windows не показала уведомление: {error}", {{"error", shown.error().message}}),
                shown.error().kind);
  }
  return ok();
}

}  // namespace vt::commands
