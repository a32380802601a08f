/*
 * Builds the router that carries a page's call to native code. Most commands registered directly
 * here are wrapped so that the body runs as a task of the runtime and its Result becomes a resolve
 * or a reject; a few answer before the handler returns. The page, conflict, send and shot groups
 * then add their own commands to the same router. A last pass over the pages' table gives a
 * refusal to each name still unserved, so it has to stay after all the other registrations.
 */
#include "desktop/commands/dispatcher/dispatcher.h"

#include "desktop/commands/about/i18n_info.h"
#include "desktop/commands/conflict_commands/conflict_commands.h"
#include "desktop/commands/dispatcher/command_table.h"
#include "desktop/commands/dispatcher/page_commands.h"
#include "desktop/commands/dispatcher/send_commands.h"
#include "desktop/commands/dispatcher/shot_commands.h"
#include "desktop/core/update/update_worker.h"
#include "desktop/service/accounts_commands/accounts_commands.h"
#include "desktop/service/accounts_commands/quota.h"
#include "desktop/service/accounts_commands/sign_out.h"
#include "desktop/service/accounts_commands/status.h"
#include "desktop/service/sign_in/device_login.h"
#include "desktop/service/sign_in/sign_in.h"

namespace vt::commands {
namespace {

using webshell::ArgSpec;
using webshell::ArgType;
using webshell::Invocation;
using webshell::Responder;

// Runs `body` on the runtime and answers with its outcome. The value goes on as it was built:
// replies whose members come in a fixed order (status, device sign-in, accounts) keep it.
template <class Body>
webshell::CommandRouter::Body async_body(core::App& app, Body body) {
  // The task copies the invocation and the responder, because this handler returns before the work
  // is done and the caller's objects may be gone by then. The app is held by reference, so it must
  // outlive the router and its tasks.
  return [&app, body](const Invocation& invocation, Responder responder) {
    app.runtime.spawn([&app, body, invocation, responder] {
      Result<service::Json> outcome = body(app, invocation);
      if (!outcome) {
        responder.reject(outcome.error());
      } else {
        responder.resolve(std::move(*outcome));
      }
    });
  };
}

}  // namespace

webshell::CommandRouter invoke_handler(core::App& app) {
  // Static, because the router's bodies may use the services long after this call returns. Every
  // router made through this overload shares the one default-constructed object.
  static PageServices unconnected;
  return invoke_handler(app, unconnected);
}

webshell::CommandRouter invoke_handler(core::App& app, PageServices& services) {
  webshell::CommandRouter router;
  router.add("status", {}, async_body(app, [](core::App& a, const Invocation&) { return service::status(a); }));
  router.add("sign_in", {{"server", ArgType::String}, {"key", ArgType::String}},
             async_body(app, [](core::App& a, const Invocation& call) {
               // The keys read here must match the argument list above. The invocation is const,
               // and in nlohmann's library operator[] with a missing key on a const object is
               // undefined behaviour, not a null.
               return service::sign_in(a, call.args["server"].get<std::string>(), call.args["key"].get<std::string>());
             }));
  router.add("sign_out", {}, async_body(app, [](core::App& a, const Invocation&) { return service::sign_out(a); }));
  router.add_sync("account_adding", {}, [](const Invocation&) -> Result<nlohmann::json> {
    return nlohmann::json(service::account_adding());
  });
  router.add("quota", {}, async_body(app, [](core::App& a, const Invocation&) { return service::quota(a); }));
  router.add("device_login_start", {{"server", ArgType::String}},
             async_body(app, [](core::App& a, const Invocation& call) {
               return service::device_login_start(a, call.args["server"].get<std::string>());
             }));
  router.add("device_login_poll", {},
             async_body(app, [](core::App& a, const Invocation&) { return service::device_login_poll(a); }));
  router.add_sync("device_login_cancel", {}, [](const Invocation&) -> Result<nlohmann::json> {
    return service::device_login_cancel();
  });
  // These read the settings and the key store, so they stay off the main thread.
  router.add("accounts_list", {},
             async_body(app, [](core::App& a, const Invocation&) { return service::accounts_list(a); }));
  router.add("account_add", {},
             async_body(app, [](core::App& a, const Invocation&) { return service::account_add(a); }));
  router.add("account_cancel_add", {},
             async_body(app, [](core::App& a, const Invocation&) { return service::account_cancel_add(a); }));
  router.add("account_switch", {{"id", ArgType::String}}, async_body(app, [](core::App& a, const Invocation& call) {
               return service::account_switch(a, call.args["id"].get<std::string>());
             }));
  router.add("account_remove", {{"id", ArgType::String}}, async_body(app, [](core::App& a, const Invocation& call) {
               return service::account_remove(a, call.args["id"].get<std::string>());
             }));
  // Answered at once, with their members in the order the page reads them.
  router.add("i18n_info", {}, [&app](const Invocation&, Responder responder) { responder.resolve(i18n_info(app)); });
  // Registered with add, not add_sync, although it answers before returning: add_sync bodies
  // return nlohmann::json, which sorts members by name, so {"b": 1, "a": 2} would reach the page
  // as a, b.
  router.add("update_status", {}, [&app](const Invocation&, Responder responder) {
    responder.resolve(core::update_status_json(core::read_update_status(app)));
  });
  add_page_commands(router, app, services);
  add_conflict_commands(router, services);
  add_send_commands(router, app, services);
  add_shot_commands(router, app, services);
  // A command of the pages' table that this build does not serve yet says so in the user's
  // language, rather than as an unknown name.
  for (const CommandSpec& spec : page_commands()) {
    // Names registered above keep their real bodies; only the rest get the refusal below.
    if (router.serves(spec.name)) continue;
    router.add(std::string(spec.name), {}, [](const Invocation&, Responder responder) {
      // Translated when the command is called, not when the router is built, so the text follows a
      // later change of language.
      responder.reject(tr("Эта возможность недоступна в этой версии"));
    });
  }
  return router;
}

}  // namespace vt::commands
