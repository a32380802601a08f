/*
 * Connects the page commands for screenshots, clipboard uploads and the QR request to the shell,
 * answering each inside the router's call. Handlers reach their work by three routes: callbacks in
 * `services.quick`, hooks in `shell::shot_host()`, and shell functions called directly. A callback
 * or hook that isn't set rejects the call before anything is changed. The overlay's commands pass
 * on `call.window`, so a page acts on the window it calls from.
 */
#include "desktop/commands/dispatcher/shot_commands.h"

#include "desktop/commands/dispatcher/command_table.h"
#include "desktop/shell/screenshot/last_shot.h"
#include "desktop/shell/screenshot/qr_request.h"
#include "desktop/shell/screenshot/shot_host.h"
#include "desktop/shell/screenshot/shot_upload.h"
#include "desktop/shell/send/send_files.h"

namespace vt::commands {
namespace {

using Json = nlohmann::ordered_json;
using webshell::Invocation;
using webshell::Responder;

void answer_status(const Responder& responder, const Status& status) {
  if (status) return responder.resolve(Json(nullptr));
  responder.reject(status.error());
}

// Every command here answers on the thread it is called on (the main one): each only starts
// work or touches a window.
template <class Body>
void serve_now(webshell::CommandRouter& router, std::string_view name, Body body) {
  // Only the argument list is taken from the table entry. Its `answers` value isn't consulted
  // here, so changing that in the table doesn't move one of these commands to the runtime.
  const CommandSpec* spec = find_page_command(name);
  if (!spec) return;
  router.add(std::string(name), spec->args, [body](const Invocation& call, Responder responder) { body(call, responder); });
}

}  // namespace

void add_shot_commands(webshell::CommandRouter& router, core::App& app, PageServices& services) {
  serve_now(router, "take_screenshot", [&services](const Invocation&, Responder responder) {
    // The callback is tested at each call and not at registration, so it may be set after
    // add_shot_commands has run.
    if (!services.quick.take_screenshot) return responder.reject(not_connected(tr("снимок экрана")));
    services.quick.take_screenshot();
    responder.resolve(Json(nullptr));
  });
  serve_now(router, "upload_clipboard", [&services](const Invocation&, Responder responder) {
    if (!services.quick.upload_clipboard) return responder.reject(not_connected(tr("загрузка из буфера обмена")));
    services.quick.upload_clipboard();
    responder.resolve(Json(nullptr));
  });
  serve_now(router, "shot_show", [](const Invocation& call, Responder responder) {
    const auto& show = shell::shot_host().show_and_focus;
    if (!show) return responder.reject(not_connected(tr("снимок экрана")));
    show(call.window);
    responder.resolve(Json(nullptr));
  });
  serve_now(router, "shot_cancel", [](const Invocation& call, Responder responder) {
    const auto& destroy = shell::shot_host().destroy;
    if (!destroy) return responder.reject(not_connected(tr("снимок экрана")));
    // The shot is dropped only once the hook is known to be there, so a rejected cancel leaves it
    // in place, and it is gone before the window is destroyed.
    shell::clear_last_shot();
    destroy(call.window);
    responder.resolve(Json(nullptr));
  });
  serve_now(router, "shot_finish", [&app](const Invocation& call, Responder responder) {
    shell::ShotArea area{call.args.at("x").get<std::uint32_t>(), call.args.at("y").get<std::uint32_t>(),
                         call.args.at("w").get<std::uint32_t>(), call.args.at("h").get<std::uint32_t>()};
    // No status comes back from this call, so the null answer says only that the request was
    // handed over, not that the upload succeeded.
    shell::shot_crop_and_upload(app, call.window, area);
    responder.resolve(Json(nullptr));
  });
  serve_now(router, "shot_upload", [&app](const Invocation& call, Responder responder) {
    // The body counts as picture data only in a raw call. Any other call passes an empty string,
    // which leaves it to shell::shot_upload to decide the outcome.
    answer_status(responder, shell::shot_upload(app, call.window, call.raw ? call.body : std::string()));
  });
  serve_now(router, "shot_copy", [&app](const Invocation& call, Responder responder) {
    answer_status(responder, shell::shot_copy(app, call.window, call.raw ? call.body : std::string()));
  });
  serve_now(router, "shot_domains",
            [](const Invocation&, Responder responder) { responder.resolve(Json(shell::upload_domains())); });
  serve_now(router, "take_qr", [](const Invocation&, Responder responder) { responder.resolve(shell::take_qr()); });
}

}  // namespace vt::commands
