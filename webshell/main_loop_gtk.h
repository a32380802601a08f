// Hands work from any thread to the GTK main loop, and waits for its answer where the caller
// needs one. Internal to the GTK backends of this folder.
#pragma once

#include <glib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace vt::webshell {

// Runs `job` on the thread that runs the default main loop: at once when that is the caller,
// later from the loop otherwise.
inline void post_to_main_loop(std::function<void()> job) {
  g_main_context_invoke(
      nullptr,
      [](gpointer data) {
        auto* posted = static_cast<std::function<void()>*>(data);
        (*posted)();
        delete posted;
        return gboolean(G_SOURCE_REMOVE);
      },
      new std::function<void()>(std::move(job)));
}

// Runs `start` on the main loop and waits for the answer it gives to its `done`, at once or
// from a later GTK callback; only the first answer counts. When no other thread runs the loop,
// the calling thread spins it itself until the answer comes, as GTK's own waiting calls do.
// With a `timeout` it gives up after that long and returns nothing; an answer that comes later
// is dropped.
template <class T>
std::optional<T> wait_on_main_loop(std::function<void(std::function<void(T)>)> start,
                                   std::optional<std::chrono::microseconds> timeout = std::nullopt) {
  struct Pending {
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<T> result;
  };
  auto pending = std::make_shared<Pending>();
  std::function<void(T)> done = [pending](T result) {
    std::lock_guard lock(pending->mutex);
    if (!pending->result) pending->result.emplace(std::move(result));
    pending->answered.notify_all();
  };
  auto answered = [&] {
    std::lock_guard lock(pending->mutex);
    return pending->result.has_value();
  };
  GMainContext* context = g_main_context_default();
  const gint64 deadline = timeout ? g_get_monotonic_time() + timeout->count() : 0;
  if (g_main_context_acquire(context)) {
    start(done);
    if (timeout) {
      // Wakes the loop now and then, so that the deadline is seen while nothing else happens.
      guint wake = g_timeout_add(50, [](gpointer) { return gboolean(G_SOURCE_CONTINUE); }, nullptr);
      while (!answered() && g_get_monotonic_time() < deadline) g_main_context_iteration(context, TRUE);
      g_source_remove(wake);
    } else {
      while (!answered()) g_main_context_iteration(context, TRUE);
    }
    g_main_context_release(context);
  } else {
    post_to_main_loop([start, done] { start(done); });
    std::unique_lock lock(pending->mutex);
    auto ready = [&] { return pending->result.has_value(); };
    if (timeout) {
      pending->answered.wait_for(lock, *timeout, ready);
    } else {
      pending->answered.wait(lock, ready);
    }
  }
  std::lock_guard lock(pending->mutex);
  return std::move(pending->result);
}

}  // namespace vt::webshell
