/*
 * Ends the client in order: the engine's blocking stop runs on the runtime's pool, and the loop is
 * ended after it, whatever the stop returned.
 */
#include "desktop/core/lib/quit/quit.h"

#include <glib-unix.h>
#include <signal.h>

#include <atomic>
#include <memory>

#include "desktop/sync/engine/engine.h"

namespace vt::core {

void quit_client(App& app, std::function<void()> end_loop) {
  static std::atomic<bool> quitting{false};
  // exchange returns the old value, so of several threads calling at once exactly one goes on.
  if (quitting.exchange(true)) return;
  app.runtime.spawn([&app, end_loop = std::move(end_loop)] {
    (void)app.runtime.run_blocking([&app] { sync::sync_stop(app, sync::Unregister::No); });
    if (end_loop) end_loop();
  });
}

void quit_on_signals(std::function<void()> quit) {
  struct Handler {
    std::function<void()> quit;
    bool called = false;
  };
  // Lives as long as the process: the sources stay to take later signals.
  auto* handler = new Handler{std::move(quit)};
  const GSourceFunc on_signal = [](gpointer data) -> gboolean {
    auto* self = static_cast<Handler*>(data);
    if (!self->called) {
      self->called = true;
      if (self->quit) self->quit();
    }
    // Keeping the source keeps GLib's handler installed; removing it could bring back the signal's
    // default action.
    return G_SOURCE_CONTINUE;
  };
  g_unix_signal_add(SIGTERM, on_signal, handler);
  g_unix_signal_add(SIGINT, on_signal, handler);
}

}  // namespace vt::core
