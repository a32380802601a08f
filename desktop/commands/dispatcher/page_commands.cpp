/*
 * Connects each page command's name to the function that does its work. A small lambda per command
 * reads the typed arguments, calls that function and turns its outcome into JSON, and `serve`
 * wraps the lambda in a router entry that follows the command table. Bodies return a value or an
 * error and never touch the responder themselves, so the step that sends a reply is in one place.
 * The lambdas keep references to the application and the services and look at their members when a
 * command arrives, not when it is registered.
 */
#include "desktop/commands/dispatcher/page_commands.h"

#include <cassert>

#include "desktop/commands/about/about_info.h"
#include "desktop/commands/about/app_info.h"
#include "desktop/commands/about/open_commands.h"
#include "desktop/commands/conflict_commands/conflict_resolve.h"
#include "desktop/commands/dispatcher/command_table.h"
#include "desktop/commands/file_commands/file_commands.h"
#include "desktop/commands/held_deletes/held_delete_commands.h"
#include "desktop/commands/service_lists/share_commands.h"
#include "desktop/commands/service_lists/trash_commands.h"
#include "desktop/commands/settings/autostart_command.h"
#include "desktop/commands/settings/language_commands.h"
#include "desktop/commands/settings/pause_commands.h"
#include "desktop/commands/settings/schedule_command.h"
#include "desktop/commands/settings/setting_commands.h"
#include "desktop/commands/sync_folder/domain_visibility.h"
#include "desktop/commands/sync_folder/sync_folder_move.h"
#include "desktop/commands/versions/version_commands.h"
#include "desktop/core/i18n/i18n.h"
#include "desktop/core/log/log.h"
#include "desktop/core/settings/settings.h"
#include "desktop/core/update/update_worker.h"
#include "desktop/shell/tray/tray_popup.h"
#include "desktop/shell/update/updates.h"

namespace vt::commands {
namespace {

using Json = nlohmann::ordered_json;
using webshell::Invocation;
using webshell::Responder;
using Body = std::function<Result<Json>(const Invocation&)>;

// The one place where an outcome becomes a reply: a value resolves the call and an error rejects
// it. A body only has to return, on whichever thread it runs.
void answer(const Responder& responder, Result<Json> outcome) {
  if (outcome) {
    responder.resolve(std::move(*outcome));
  } else {
    responder.reject(outcome.error());
  }
}

// For commands that have nothing to tell beyond success: the page gets null, or the error of the
// failed status.
Result<Json> null_or(Status status) {
  if (!status) return status.error();
  return Json(nullptr);
}

// A required argument. `at` throws when the key is missing and `get` when the JSON type does not
// fit, so each name read this way has to be declared in the command's table entry, which the
// router checks first. `get` does not check ranges: read as `std::uint8_t`, 300 would become 44,
// so that limit too must be held by the check before the body.
template <class T>
T arg(const Invocation& call, const char* name) {
  return call.args.at(name).get<T>();
}

// An optional argument: none when its key is missing or its value is null.
template <class T>
std::optional<T> opt_arg(const Invocation& call, const char* name) {
  // An explicit null counts as absent, but a value of the wrong type still throws in `get`.
  auto it = call.args.find(name);
  if (it == call.args.end() || it->is_null()) return std::nullopt;
  return it->get<T>();
}

// Adds `name` with the arguments and the answer mode the command table gives it: at once on the
// calling thread, or as a task of the runtime.
void serve(webshell::CommandRouter& router, core::App& app, std::string_view name, Body body) {
  // A name without a table entry stops a debug build at the assert. With asserts compiled out the
  // command is left unregistered, because there are no argument rules or answer mode to give it.
  const CommandSpec* spec = find_page_command(name);
  assert(spec && "every served command is in the table");
  if (!spec) return;
  // The body runs inside the router's own call, so whatever it waits for holds up the calling
  // thread. Work that takes long belongs under the other answer mode. The early return also keeps
  // `body` from being moved twice.
  if (spec->answers == Answers::AtOnce) {
    router.add(std::string(name), spec->args,
               [body = std::move(body)](const Invocation& call, Responder responder) { answer(responder, body(call)); });
    return;
  }
  router.add(std::string(name), spec->args,
             [&app, body = std::move(body)](const Invocation& call, Responder responder) {
               // The task owns copies of the body, the invocation and the responder: `call` is a
               // reference that is good only until this handler returns, which happens before the
               // task ends. `app` stays a reference, hence the rule that it outlives the router.
               app.runtime.spawn([body, call, responder] { answer(responder, body(call)); });
             });
}

}  // namespace

// Registers every command of this group once. `services` may still have empty members at this
// point, so a body that needs one has to test it when it is called, as the tray commands do.
void add_page_commands(webshell::CommandRouter& router, core::App& app, PageServices& services) {
  auto add = [&](std::string_view name, Body body) { serve(router, app, name, std::move(body)); };
  // Only a shorter name for the same object. Lambdas that capture `&s` refer to the caller's
  // `services`, not to a local of this function, and stay valid after it returns.
  PageServices& s = services;

  add("app_info", [&app, &s](const Invocation&) { return app_info(app, s); });
  add("about_info", [&app](const Invocation&) { return about_info(app); });
  // A failed check is in the status record; the page reads it there.
  add("check_update", [&app](const Invocation&) -> Result<Json> {
    (void)shell::update_check(app);
    // Read after the check has ended, so the reply carries its outcome. The page therefore gets a
    // successful reply even for a failed check and has to look inside the record.
    return Json(core::update_status_json(core::read_update_status(app)));
  });
  add("install_update", [&app](const Invocation&) { return null_or(shell::update_install(app)); });

  // Setters whose only argument is a switch.
  add("set_strip_meta", [&app](const Invocation& c) { return null_or(set_strip_meta(app, arg<bool>(c, "on"))); });
  add("set_notifications",
      [&app](const Invocation& c) { return null_or(set_notifications(app, arg<bool>(c, "enabled"))); });
  add("set_copy_after", [&app](const Invocation& c) { return null_or(set_copy_after(app, arg<bool>(c, "enabled"))); });
  add("set_direct_upload", [&app](const Invocation& c) { return null_or(set_direct_upload(app, arg<bool>(c, "on"))); });
  add("set_shot_quick", [&app](const Invocation& c) { return null_or(set_shot_quick(app, arg<bool>(c, "on"))); });
  add("set_auto_update", [&app](const Invocation& c) { return null_or(set_auto_update(app, arg<bool>(c, "enabled"))); });
  add("set_auto_pause_settings", [&app, &s](const Invocation& c) {
    return null_or(set_auto_pause_settings(app, s, arg<bool>(c, "metered"), arg<bool>(c, "battery")));
  });

  // Setters with values of their own.
  add("set_exclude", [&app, &s](const Invocation& c) -> Result<Json> {
    // Answers with the list that `set_exclude` hands back instead of null, because the patterns
    // are cleaned before use and may differ from what the page sent.
    auto saved = set_exclude(app, s, arg<std::vector<std::string>>(c, "patterns"));
    if (!saved) return saved.error();
    return Json(*saved);
  });
  add("set_delete_guard",
      [&app, &s](const Invocation& c) { return null_or(set_delete_guard(app, s, arg<std::uint32_t>(c, "limit"))); });
  add("set_upload_limit",
      [&app, &s](const Invocation& c) { return null_or(set_upload_limit(app, s, arg<std::uint64_t>(c, "kbps"))); });
  add("set_download_limit",
      [&app, &s](const Invocation& c) { return null_or(set_download_limit(app, s, arg<std::uint64_t>(c, "kbps"))); });
  add("set_signed_ttl",
      [&app](const Invocation& c) { return null_or(set_signed_ttl(app, arg<std::uint64_t>(c, "seconds"))); });
  add("set_free_after",
      [&app, &s](const Invocation& c) { return null_or(set_free_after(app, s, arg<std::uint32_t>(c, "days"))); });
  add("set_shot_settings", [&app, &s](const Invocation& c) {
    return null_or(set_shot_settings(app, s, arg<std::string>(c, "hotkey"), arg<std::string>(c, "domain"),
                                     arg<std::string>(c, "subfolder")));
  });
  add("set_clip_settings", [&app, &s](const Invocation& c) {
    return null_or(set_clip_settings(app, s, arg<std::string>(c, "hotkey"), arg<std::string>(c, "subfolder")));
  });
  add("set_schedule", [&app, &s](const Invocation& c) -> Result<Json> {
    // The members are filled by position: two hours side by side, then two rates. Swapping a pair
    // would still compile and would turn 22 to 6 into 6 to 22.
    ScheduleRequest request{arg<bool>(c, "on"), arg<std::uint8_t>(c, "from"), arg<std::uint8_t>(c, "to"),
                            arg<std::uint64_t>(c, "uploadKbps"), arg<std::uint64_t>(c, "downloadKbps")};
    // The reply is whether the schedule holds at this moment, not whether it is switched on: on
    // from 22 to 6 answers true at 23 and false at 6.
    auto active = save_schedule(app, s, request);
    if (!active) return active.error();
    return Json(*active);
  });

  // Pause, sync now, the log and the engine's status.
  add("set_paused", [&app, &s](const Invocation& c) { return null_or(apply_paused(app, s, arg<bool>(c, "paused"))); });
  // Answers as soon as the engine has been woken. The reply means that a pass was asked for, not
  // that one has ended.
  add("sync_now", [](const Invocation&) -> Result<Json> {
    sync_now();
    return Json(nullptr);
  });
  add("clear_log", [](const Invocation&) -> Result<Json> {
    core::clear_log();
    return Json(nullptr);
  });
  add("sync_status", [&app, &s](const Invocation&) { return sync_status(app, s); });
  add("confirm_delete", [&s](const Invocation&) -> Result<Json> { return Json(confirm_delete(s)); });
  add("restore_deleted", [&s](const Invocation&) -> Result<Json> { return Json(restore_deleted(s)); });

  // Language and notifications.
  add("set_language",
      [&app](const Invocation& c) { return null_or(set_language(app, arg<std::string>(c, "language"))); });
  add("test_notification", [&app](const Invocation&) { return null_or(test_notification(app)); });
  add("shot_info", [&app](const Invocation&) -> Result<Json> {
    // Settings that cannot be read do not fail this command, unlike `app_info`: the language and
    // the dictionary do not depend on the file, and the switch falls back to false below.
    auto settings = core::load_settings(app.folders);
    // Starts as an empty object so that a language without translations gives `{}`; a default-made
    // value would reach the page as null.
    Json dict = Json::object();
    for (const auto& [source, translation] : core::current_dictionary()) dict[source] = translation;
    // The ordered type keeps members as they are assigned, so the page sees `lang`, `quick`,
    // `dict`. The tests compare that order.
    Json info;
    info["lang"] = core::current_lang();
    info["quick"] = settings ? settings->shot_quick : false;
    info["dict"] = std::move(dict);
    return info;
  });

  // The sync folder and the domains in it.
  add("set_sync_folder",
      [&app, &s](const Invocation& c) { return set_sync_folder(app, s, arg<std::string>(c, "folder")); });
  add("sync_domains", [&app, &s](const Invocation&) { return sync_domains(app, s); });
  add("set_domain_hidden", [&app, &s](const Invocation& c) {
    return null_or(set_domain_hidden(app, s, arg<std::string>(c, "domain"), arg<bool>(c, "hidden")));
  });

  // The desktop: autostart, addresses, the folder, the picker and the licence.
  add("set_autostart", [&s](const Invocation& c) -> Result<Json> {
    // The reply is the state that `set_autostart` reports after the change, so the page can show
    // what is in force instead of echoing its own request.
    auto state = set_autostart(s.autostart, arg<bool>(c, "enabled"));
    if (!state) return state.error();
    return Json(*state);
  });
  add("open_url", [&s](const Invocation& c) { return null_or(open_url(s, arg<std::string>(c, "url"))); });
  add("open_sync_folder", [&app, &s](const Invocation&) { return null_or(open_in_explorer(app, s)); });
  add("pick_folder", [&app, &s](const Invocation&) -> Result<Json> {
    // Waits until the user has chosen or closed the dialog, which can take any time. The main
    // thread is not held, because the table has this command answered from the runtime; at once,
    // it would freeze the window.
    auto chosen = app.runtime.run_blocking([&s] { return pick_folder(s); });
    if (!chosen) return chosen.error();
    // A dialog closed without a choice is a success that carries null; only a dialog that failed
    // is an error.
    return *chosen;
  });

  // Single files: the search, showing one in the file manager, the verbs' page requests and
  // copying links.
  add("search_files", [](const Invocation& c) -> Result<Json> { return search_files(arg<std::string>(c, "query")); });
  add("reveal", [&s](const Invocation& c) { return null_or(reveal(s, arg<std::string>(c, "path"))); });
  add("take_open", [&s](const Invocation&) -> Result<Json> { return take_open(s); });
  add("copy_text", [&app](const Invocation& c) { return null_or(copy_text(app, arg<std::string>(c, "text"))); });
  add("copy_signed", [&app](const Invocation& c) { return null_or(copy_signed(app, arg<std::string>(c, "url"))); });

  // The service's lists: the trash, shares and a file's versions; and settling a conflict.
  add("trash_items", [&app](const Invocation&) { return trash_items(app); });
  add("trash_restore",
      [&app](const Invocation& c) { return trash_restore(app, arg<std::vector<std::int64_t>>(c, "ids")); });
  // Both arguments are required, so a page that empties the whole trash with `all` still has to
  // send an `ids` array.
  add("trash_purge", [&app](const Invocation& c) {
    return trash_purge(app, arg<std::vector<std::int64_t>>(c, "ids"), arg<bool>(c, "all"));
  });
  add("shares_list", [&app](const Invocation&) { return shares_list(app); });
  // Everything but the address is optional. A `ttl` that is missing or null reaches `share_create`
  // as no value, while a `ttl` of 0 is passed on as 0, and it is for that function to tell them
  // apart. The members are filled by position, so the order here has to follow `NewShare`.
  add("share_create", [&app](const Invocation& c) {
    return share_create(app, NewShare{arg<std::string>(c, "url"), opt_arg<std::uint64_t>(c, "ttl"),
                                      opt_arg<std::string>(c, "password"), opt_arg<std::uint64_t>(c, "maxDownloads"),
                                      opt_arg<std::string>(c, "name")});
  });
  // The patch is handed on as the JSON that came in. Reading it into a fixed type here would lose
  // the difference between a member left out and one set to null.
  add("share_update", [&app](const Invocation& c) {
    return share_update(app, arg<std::int64_t>(c, "id"), c.args.at("patch"));
  });
  add("share_remove", [&app](const Invocation& c) { return null_or(share_remove(app, arg<std::int64_t>(c, "id"))); });
  add("file_versions", [&app](const Invocation& c) { return file_versions(app, arg<std::string>(c, "url")); });
  // Three outcomes: an error rejects the call, a saved version answers with its value, and a
  // success without a value answers null.
  add("save_version", [&app, &s](const Invocation& c) -> Result<Json> {
    auto saved = save_version(app, s, arg<std::int64_t>(c, "id"), arg<std::string>(c, "name"));
    if (!saved) return saved.error();
    // The first `*` opens the result, which is known to hold a value here; the second opens the
    // optional inside it.
    return *saved ? Json(**saved) : Json(nullptr);
  });
  add("restore_version", [&app, &s](const Invocation& c) {
    return null_or(restore_version(app, s, arg<std::string>(c, "url"), arg<std::int64_t>(c, "id")));
  });
  add("conflict_resolve", [&app, &s](const Invocation& c) {
    return null_or(conflict_resolve(app, s, arg<std::uint64_t>(c, "id"), arg<std::string>(c, "action")));
  });
  // The tray popup, on the popup window that calls them.
  add("tray_do", [&s](const Invocation& c) -> Result<Json> {
    // The popup is connected after the commands are registered, so its pointer is tested on each
    // call. Until then the page gets an error that names the tray menu.
    if (!s.tray_popup) return not_connected(tr("меню в трее"));
    // `c.window` is the window that made the call, so the action is tied to the popup that was
    // clicked and the page does not have to name itself.
    shell::tray_do(*s.tray_popup, c.window, arg<std::string>(c, "id"));
    return Json(nullptr);
  });
  add("tray_fit", [&s](const Invocation& c) -> Result<Json> {
    if (!s.tray_popup) return not_connected(tr("меню в трее"));
    shell::tray_fit(*s.tray_popup, c.window, arg<double>(c, "width"), arg<double>(c, "height"));
    return Json(nullptr);
  });
  add("tray_hide", [&s](const Invocation& c) -> Result<Json> {
    if (!s.tray_popup) return not_connected(tr("меню в трее"));
    shell::hide_tray_window(*s.tray_popup, *s.tray_popup->app.clock, c.window);
    return Json(nullptr);
  });
  add("tray_info", [&app](const Invocation&) -> Result<Json> { return shell::tray_info(app); });

  add("eula_text", [](const Invocation& c) -> Result<Json> {
    // A licence text that is not there is reported as an error, so the page never shows an empty
    // licence.
    auto text = eula_text(arg<std::string>(c, "lang"));
    if (!text) return text.error();
    return Json(*text);
  });
}

}  // namespace vt::commands
