#include "desktop/core/lib/quit/quit.h"

#include <glib-unix.h>
#include <glib.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "base/fake_clock.h"
#include "desktop/core/keystore/keystore.h"
#include "desktop/sync/mirror/local_threads.h"
#include "platform/credentials_fake.h"
#include "platform/known_folders_fake.h"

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

// A re-mark after a rename still sleeping when the end comes: the loop ends only after it, or it
// would read the engine's records after the process destroyed them.
TEST(QuitClient, TheLoopEndsOnlyOnceTheShortThreadsOfTheLocalChangesHaveEnded) {
  platform::FakeKnownFolders folders;
  platform::FakeCredentials credentials;
  FakeClock clock;
  KeyStore keys{credentials, clock};
  App app{folders, keys};
  std::mutex lock;
  std::condition_variable changed;
  bool released = false, thread_done = false, ended = false, ended_after_thread = false;
  ASSERT_TRUE(sync::start_local_thread([&] {
    std::unique_lock held(lock);
    changed.wait(held, [&] { return released; });
    thread_done = true;
    changed.notify_all();
  }));
  quit_client(app, [&] {
    std::lock_guard held(lock);
    ended = true;
    ended_after_thread = thread_done;
    changed.notify_all();
  });
  // Either the end waits for the thread, or it went ahead without it.
  for (;;) {
    {
      std::lock_guard held(lock);
      if (ended) break;
    }
    if (sync::local_threads_awaited()) break;
    std::this_thread::yield();
  }
  {
    std::lock_guard held(lock);
    released = true;
    changed.notify_all();
  }
  {
    std::unique_lock held(lock);
    changed.wait(held, [&] { return ended; });
  }
  ASSERT_TRUE(sync::wait_local_threads(std::chrono::seconds(20)));
  EXPECT_TRUE(ended_after_thread);
}

}  // namespace
}  // namespace vt::core
