/*
 * Exercises the runtime's two pools through its public calls: which threads run the work, how
 * exceptions and results reach the waiter, and what the destructor waits for. Small pool sizes are
 * chosen where the separation of the pools matters.
 */
#include "desktop/core/app/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace vt::core {
namespace {

TEST(Runtime, CommandsRunOffTheCallerAndBlockingWorkOnItsOwnPool) {
  Runtime runtime(Runtime::Sizes{1, 1});
  const auto caller = std::this_thread::get_id();
  std::thread::id command_thread, blocking_thread;
  auto outcome = runtime.submit([&] {
    command_thread = std::this_thread::get_id();
    auto inner = runtime.run_blocking([&] {
      blocking_thread = std::this_thread::get_id();
      return 41;
    });
    // The blocking task gives 41 and the command adds 1, so 42 shows that both results came
    // through; a failed inner task would give 0.
    return inner ? *inner + 1 : 0;
  });
  auto value = outcome.get();
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, 42);
  EXPECT_NE(command_thread, caller);
  EXPECT_NE(blocking_thread, caller);
  // With one thread in each pool the command could not have waited on itself.
  EXPECT_NE(blocking_thread, command_thread);
}

TEST(Runtime, AnAbnormalEndBecomesAFailureAndResultsPassThrough) {
  Runtime runtime;
  auto thrown = runtime.run_blocking([]() -> int { throw std::runtime_error("disk on fire"); });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().message, "task ended abnormally: disk on fire");

  auto failed = runtime.run_blocking([]() -> Status { return fail("nope", FailureKind::Io); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), fail("nope", FailureKind::Io));

  auto void_work = runtime.run_blocking([] {});
  EXPECT_TRUE(void_work);

  // An int is not a std::exception and has no what(), so the failure carries the fallback text.
  auto submitted = runtime.submit([]() -> Result<int> { throw 7; }).get();
  ASSERT_FALSE(submitted);
  EXPECT_EQ(submitted.error().message, "task ended abnormally: unknown failure");

  // A detached task that throws takes nothing down with it.
  runtime.spawn([] { throw std::logic_error("detached"); });
  // The async pool must still run a new task after the throw.
  EXPECT_TRUE(runtime.submit([] { return 1; }).get());
}

TEST(Runtime, DestructionFinishesQueuedTasks) {
  std::atomic<int> done{0};
  {
    // The destructor joins the async pool before the blocking one, so all 20 tasks can still queue
    // their inner work and get its result. The counter is declared outside this block because
    // tasks may still increment it during destruction.
    Runtime runtime(Runtime::Sizes{2, 1});
    for (int i = 0; i < 20; ++i)
      runtime.spawn([&] {
        (void)runtime.run_blocking([&] { ++done; });
      });
  }
  EXPECT_EQ(done.load(), 20);
}

}  // namespace
}  // namespace vt::core
