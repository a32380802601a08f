/*
 * Binds the page commands of the send window and of the QR pictures to the shell functions that do
 * the work. Each handler goes through `serve`, which looks its name up in the command table and,
 * by that entry, runs it either inside the router's call or as a task on the app's runtime. A
 * handler reads its arguments from the call's JSON, calls the shell and settles the responder. The
 * handlers hold the app and the page services by reference, so both must outlive the router's use
 * of them.
 */
#include "desktop/commands/dispatcher/send_commands.h"

#include "desktop/commands/dispatcher/command_table.h"
#include "desktop/shell/qr/qr_svg.h"
#include "desktop/shell/send/send_files.h"
#include "desktop/shell/send/send_run.h"
#include "desktop/shell/send/send_window.h"

namespace vt::commands {
namespace {

using Json = nlohmann::ordered_json;
using webshell::Invocation;
using webshell::Responder;

// Success carries no value: the page learns the outcome from whether the call resolves or rejects,
// and the null itself means nothing.
void answer(const Responder& responder, const Status& status) {
  if (status) {
    responder.resolve(Json(nullptr));
  } else {
    responder.reject(status.error());
  }
}

// Adds `name` with the arguments the command table gives it, answered at once or on the runtime
// as the table says.
template <class Body>
void serve(webshell::CommandRouter& router, core::App& app, std::string_view name, Body body) {
  // A name the table lacks is skipped without an error, so a new command needs its table entry as
  // well as a `serve` call below.
  const CommandSpec* spec = find_page_command(name);
  if (!spec) return;
  if (spec->answers == Answers::AtOnce) {
    router.add(std::string(name), spec->args, [body](const Invocation& call, Responder responder) { body(call, responder); });
    return;
  }
  // The task gets its own copies of the call and the responder, because the router's handler
  // returns without waiting for the body.
  router.add(std::string(name), spec->args, [&app, body](const Invocation& call, Responder responder) {
    app.runtime.spawn([body, call, responder] { body(call, responder); });
  });
}

}  // namespace

void add_send_commands(webshell::CommandRouter& router, core::App& app, PageServices& services) {
  serve(router, app, "send_add", [&app](const Invocation& call, Responder responder) {
    shell::send_queue_add(app, call.args.at("paths").get<std::vector<std::string>>());
    responder.resolve(Json(nullptr));
  });
  serve(router, app, "upload_files", [&app](const Invocation&, Responder responder) {
    shell::schedule_send_window(app);
    responder.resolve(Json(nullptr));
  });
  serve(router, app, "send_take",
        [&app](const Invocation&, Responder responder) { responder.resolve(shell::send_take(app)); });
  serve(router, app, "send_describe", [](const Invocation& call, Responder responder) {
    // Starting from an explicit array makes an empty `paths` answer [], where a default Json would
    // answer null.
    Json files = Json::array();
    for (const auto& path : call.args.at("paths").get<std::vector<std::string>>())
      files.push_back(shell::describe_send_file(path));
    responder.resolve(std::move(files));
  });
  serve(router, app, "send_pick", [&app, &services](const Invocation&, Responder responder) {
    answer(responder, shell::send_pick(app, services.dialogs));
  });
  serve(router, app, "send_run", [&app](const Invocation& call, Responder responder) {
    shell::SendOptions options;
    options.paths = call.args.at("paths").get<std::vector<std::string>>();
    options.domain = call.args.at("domain").get<std::string>();
    options.sub = call.args.at("sub").get<std::string>();
    options.overwrite = call.args.at("overwrite").get<bool>();
    options.webp = call.args.at("webp").get<bool>();
    // `ttl` may be absent or null, and both leave the default of SendOptions in place. Null needs
    // its own test because get<std::uint64_t>() throws on it.
    if (call.args.contains("ttl") && !call.args.at("ttl").is_null())
      options.ttl = call.args.at("ttl").get<std::uint64_t>();
    options.format = call.args.at("format").get<std::string>();
    answer(responder, shell::send_run_start(app, call.window, std::move(options)));
  });
  serve(router, app, "qr_svg", [](const Invocation& call, Responder responder) {
    auto svg = shell::qr_svg(call.args.at("text").get<std::string>());
    if (!svg) return responder.reject(svg.error());
    responder.resolve(Json(*svg));
  });
}

}  // namespace vt::commands
