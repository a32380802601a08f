#include "desktop/core/lib/quit/quit.h"

#include <glib-unix.h>
#include <glib.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace vt::core {
namespace {

// Runs the default context until `done` or a deadline that only stops a hung run, then a few
// rounds more, so that every source made ready by the same signals has been dispatched too.
template <class Done>
bool iterate_until(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
  for (int i = 0; i < 10; ++i) g_main_context_iteration(nullptr, FALSE);
  return done();
}

gboolean count_signal(gpointer data) {
  ++*static_cast<int*>(data);
  return G_SOURCE_CONTINUE;
}

TEST(QuitOnSignals, TheFirstSignalQuitsOnTheMainLoopAndLaterOnesAreTakenWithoutQuittingAgain) {
  int quits = 0;
  std::thread::id quit_thread;
  quit_on_signals([&] {
    ++quits;
    quit_thread = std::this_thread::get_id();
  });

  // Ctrl-C in a terminal (the whole-program sync test sends SIGTERM to the real client).
  ASSERT_EQ(::raise(SIGINT), 0);
  ASSERT_TRUE(iterate_until([&] { return quits > 0; }));
  EXPECT_EQ(quit_thread, std::this_thread::get_id());

  // Both signals again, while the quit goes on: taken (with their default action back, raise
  // would not return) ...
  ASSERT_EQ(::raise(SIGTERM), 0);
  ASSERT_EQ(::raise(SIGINT), 0);
  // ... and, once the main loop has seen them (GLib hands signals over from a thread of its
  // own, in the order they came), the quit is not started a second time. The counter may see
  // the earlier SIGTERM as well as its own, depending on when GLib's thread took it over.
  int seen = 0;
  g_unix_signal_add(SIGTERM, count_signal, &seen);
  ASSERT_EQ(::raise(SIGTERM), 0);
  ASSERT_TRUE(iterate_until([&] { return seen >= 1; }));
  EXPECT_EQ(quits, 1);
}

}  // namespace
}  // namespace vt::core
