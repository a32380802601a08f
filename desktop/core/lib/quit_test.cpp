#include "desktop/core/lib/quit.h"

#include <glib.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace vt::core {
namespace {

// Runs the default context until `done` or a deadline that only stops a hung run.
template <class Done>
bool iterate_until(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
  return done();
}

TEST(QuitOnSignals, TheFirstSignalQuitsOnTheMainLoopAndLaterOnesAreTakenWithoutQuittingAgain) {
  int quits = 0;
  std::thread::id quit_thread;
  quit_on_signals([&] {
    ++quits;
    quit_thread = std::this_thread::get_id();
  });

  ASSERT_EQ(::raise(SIGTERM), 0);
  ASSERT_TRUE(iterate_until([&] { return quits > 0; }));
  EXPECT_EQ(quit_thread, std::this_thread::get_id());

  // Both signals again: the process lives on (their default action would end it) and the quit
  // in progress is not started a second time.
  ASSERT_EQ(::raise(SIGINT), 0);
  ASSERT_EQ(::raise(SIGTERM), 0);
  for (int i = 0; i < 100; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(quits, 1);
}

}  // namespace
}  // namespace vt::core
