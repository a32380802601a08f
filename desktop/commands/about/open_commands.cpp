/*
 * Carries out the page's requests that reach the desktop: opening an address, showing the sync
 * folder, picking a folder, and giving the licence text. The opener and the dialogs are optional
 * services, and each command that needs one returns a failure when it is not there.
 */
#include "desktop/commands/about/open_commands.h"

#include <filesystem>
#include <system_error>

#include "base/build_settings.h"
#include "desktop/commands/about/eula_texts.h"
#include "desktop/core/settings/settings.h"
#include "desktop/core/settings/utf8.h"
#include "webshell/dialogs.h"
#include "webshell/opener.h"

namespace vt::commands {
namespace {

bool begins_with_base(std::string_view url, std::string_view base) {
  // The "/" must follow the base at once: with base "abc", "abc/x" passes, while "abcd/x" and
  // "abc" alone do not. The size test comes first, so the index stays in range.
  return url.size() > base.size() && url.substr(0, base.size()) == base && url[base.size()] == '/';
}

}  // namespace

bool may_open_url(std::string_view url) {
  return begins_with_base(url, build::kCdnBase) || begins_with_base(url, build::kApiBase) ||
         begins_with_base(url, build::kSiteBase);
}

Status open_url(const PageServices& services, const std::string& url) {
  // Tested before the opener, so a forbidden address is refused even where nothing could open it.
  if (!may_open_url(url)) return fail(tr("Можно открывать только страницы Varnotek CDN"), FailureKind::Refused);
  if (!services.opener) return not_connected(tr("открытие адресов"));
  return services.opener->open_url(url);
}

Status open_in_explorer(core::App& app, const PageServices& services) {
  auto settings = core::load_settings(app.folders);
  if (!settings) return settings.error();
  std::error_code error;
  // A folder that already exists is no error.
  std::filesystem::create_directories(settings->sync_folder, error);
  if (error) return fail(error.message(), FailureKind::Io, error.value());
  if (!services.opener) return not_connected(tr("просмотр папок"));
  return services.opener->explore_folder(settings->sync_folder);
}

Result<nlohmann::ordered_json> pick_folder(const PageServices& services) {
  if (!services.dialogs) return not_connected(tr("выбор папки"));
  auto chosen = services.dialogs->pick_folder(webshell::PickFolderOptions{});
  if (!chosen) return chosen.error();
  // The outer result tells of failure, the inner optional of cancelling.
  if (!*chosen) return nlohmann::ordered_json(nullptr);
  // JSON text must be UTF-8, while a Linux path may hold other bytes.
  return nlohmann::ordered_json(core::valid_utf8(**chosen));
}

Result<std::string> eula_text(const std::string& lang) {
  // Codes are compared whole, so "ru-RU" gets the English text.
  const bool russian = lang == "ru" || lang == "uk" || lang == "be" || lang == "kk";
  auto text = russian ? eula_russian() : eula_english();
  if (!text) return not_connected(tr("текст лицензионного соглашения"));
  return std::string(*text);
}

}  // namespace vt::commands
