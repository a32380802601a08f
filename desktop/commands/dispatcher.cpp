/*
 * Builds the router that ties command names to handlers working on the app. Handlers given to
 * `add` are wrapped by async_body, which moves the work to the runtime and answers later through
 * the responder; those given to `add_sync` return their result directly. The app is held by
 * reference, so it must outlive the router and any work still running.
 */
#include "desktop/commands/dispatcher.h"

#include "desktop/core/update_worker.h"
#include "desktop/service/accounts_commands.h"
#include "desktop/service/sign_in.h"
#include "desktop/service/sign_out.h"
#include "desktop/service/status.h"

namespace vt::commands {
namespace {

using webshell::ArgSpec;
using webshell::ArgType;
using webshell::Invocation;
using webshell::Responder;

// Runs `body` on the runtime and answers with its outcome.
template <class Body>
webshell::CommandRouter::Body async_body(core::App& app, Body body) {
  // The invocation and the responder are copied into the task because this handler can return
  // before the task runs.
  return [&app, body](const Invocation& invocation, Responder responder) {
    app.runtime.spawn([&app, body, invocation, responder] {
      auto outcome = body(app, invocation);
      if (!outcome) {
        responder.reject(outcome.error());
      } else {
        responder.resolve(nlohmann::json(*outcome));
      }
    });
  };
}

}  // namespace

webshell::CommandRouter invoke_handler(core::App& app) {
  webshell::CommandRouter router;
  router.add("status", {}, async_body(app, [](core::App& a, const Invocation&) { return service::status(a); }));
  // The names declared here must match those read from call.args: operator[] on a const json
  // object does not create a missing key.
  router.add("sign_in", {{"server", ArgType::String}, {"key", ArgType::String}},
             async_body(app, [](core::App& a, const Invocation& call) {
               return service::sign_in(a, call.args["server"].get<std::string>(), call.args["key"].get<std::string>());
             }));
  router.add("sign_out", {}, async_body(app, [](core::App& a, const Invocation&) { return service::sign_out(a); }));
  router.add_sync("account_adding", {}, [](const Invocation&) -> Result<nlohmann::json> {
    return nlohmann::json(service::account_adding());
  });
  router.add_sync("update_status", {}, [&app](const Invocation&) -> Result<nlohmann::json> {
    return nlohmann::json(core::update_status_json(core::read_update_status(app)));
  });
  return router;
}

}  // namespace vt::commands
