#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "base/clock.h"
#include "base/fake_clock.h"
#include "base/stop_signal.h"

namespace vt {
namespace {

using namespace std::chrono_literals;

// Detached workers may still read the time and sleep while the process runs its exit
// handlers; a handler registered before the first use runs after every static made since.
TEST(SystemClock, OutlivesTheProcessesExitHandlers) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit([] {
          (void)system_clock().steady_now();
          (void)system_sleeper().sleep_for(0ms, nullptr);
        });
        (void)system_clock().wall_now();
        (void)system_sleeper().sleep_for(0ms, nullptr);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(StopSignal, WakesASleeperAtOnce) {
  StopSignal stop;
  auto started = std::chrono::steady_clock::now();
  std::thread stopper([&] {
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  bool slept_fully = system_sleeper().sleep_for(std::chrono::minutes(10), &stop);
  stopper.join();
  EXPECT_FALSE(slept_fully);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_TRUE(stop.stop_requested());
  // Once raised, every later wait returns at once.
  EXPECT_FALSE(stop.wait_for(std::chrono::hours(1)));
}

TEST(StopSignal, FullWaitWithoutStop) {
  StopSignal stop;
  EXPECT_TRUE(system_sleeper().sleep_for(1ms, &stop));
  EXPECT_TRUE(system_sleeper().sleep_for(1ms));
}

TEST(SystemClock, MovesForward) {
  auto a = system_clock().steady_now();
  auto b = system_clock().steady_now();
  EXPECT_LE(a, b);
  EXPECT_GT(system_clock().wall_now().time_since_epoch().count(), 0);
}

TEST(FakeSleeper, AdvancesTheClockAndLetsTheTestAct) {
  FakeClock clock;
  FakeSleeper sleeper(clock);
  StopSignal stop;
  const auto steady_start = clock.steady_now();
  const auto wall_start = clock.wall_now();
  int woken = 0;
  sleeper.on_sleep = [&](std::chrono::milliseconds) {
    if (++woken == 3) stop.request_stop();
  };

  // A worker loop with a 90 s first wait and 6 h after that, stopped during its third sleep.
  int passes = 0;
  bool running = sleeper.sleep_for(90s, &stop);
  while (running) {
    ++passes;
    running = sleeper.sleep_for(6h, &stop);
  }

  EXPECT_EQ(passes, 2);
  EXPECT_EQ(sleeper.sleeps(), (std::vector<std::chrono::milliseconds>{90s, 6h, 6h}));
  EXPECT_EQ(clock.steady_now() - steady_start, 90s + 12h);
  EXPECT_EQ(clock.wall_now() - wall_start, 90s + 12h);
  // A stopped sleeper does not move time any more.
  EXPECT_FALSE(sleeper.sleep_for(1h, &stop));
  EXPECT_EQ(clock.steady_now() - steady_start, 90s + 12h);
}

}  // namespace
}  // namespace vt
