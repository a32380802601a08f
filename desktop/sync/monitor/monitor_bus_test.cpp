// The monitor with the real NetworkManager reader against a stand-in daemon on a private
// session bus (the test runs under tests/tools/with-session-bus).
#include <gtest/gtest.h>

#include <optional>

#include "desktop/sync/monitor/monitor_test_fixture.h"
#include "platform/network_cost_server_testing.h"

namespace vt::sync {
namespace {

namespace nm = platform::testing;

class MonitorOnTheBus : public testing::MonitorBench {};

// The loop runs on the test's own thread. The sleep after each pass records what that pass
// published and then sets the daemon's answer for the next one, so entry n of both lists belongs
// to pass n. The guessed answers are expected to count like definite ones.
TEST_F(MonitorOnTheBus, PausesWhileNetworkManagerSaysMeteredAndResumesWhenItSaysNot) {
  std::optional<nm::NetworkManagerServer> daemon;
  daemon.emplace();
  ASSERT_TRUE(daemon->owns_name());
  daemon->set_metered(nm::kNmMeteredYes);
  services_.network = platform::make_network_manager_information(platform::DbusBus::Session);

  std::vector<std::optional<std::string>> reasons;
  std::vector<bool> wakes;
  StopSignal stop;
  int pass = 0;
  sleeper_.on_sleep = [&](std::chrono::milliseconds) {
    reasons.push_back(AUTO_PAUSE_REASON.get());
    // Reads and clears WAKE in one step, so each entry shows whether its own pass raised it.
    wakes.push_back(WAKE.exchange(false));
    switch (pass++) {
      case 0: daemon->set_metered(nm::kNmMeteredGuessNo); break;
      case 1: daemon->set_metered(nm::kNmMeteredGuessYes); break;
      case 2: daemon.reset(); break;  // NetworkManager goes away: nothing counts as metered
      default: stop.request_stop();
    }
  };
  monitor_thread_main(app_, services_, &stop);

  const std::optional<std::string> metered = "лимитное подключение";
  EXPECT_EQ(reasons, (std::vector<std::optional<std::string>>{metered, std::nullopt, metered, std::nullopt}));
  EXPECT_EQ(wakes, (std::vector<bool>{false, true, false, true}));
  // The four passes pause, resume, pause and resume, with one line for each change.
  EXPECT_EQ(log_texts().size(), 4u);
}

TEST_F(MonitorOnTheBus, NoPrimaryConnectionIsNoPause) {
  nm::NetworkManagerServer daemon;
  ASSERT_TRUE(daemon.owns_name());
  daemon.set_metered(nm::kNmMeteredYes);
  // NetworkManager gives this path when there is no primary connection. The daemon still says
  // metered, so only the missing connection can keep the pause away.
  daemon.set_primary_connection("/");
  services_.network = platform::make_network_manager_information(platform::DbusBus::Session);
  auto_pause_check(app_, services_, true, false);
  EXPECT_EQ(AUTO_PAUSE_REASON.get(), std::nullopt);
  EXPECT_EQ(daemon.calls().size(), 1u);
}

}  // namespace
}  // namespace vt::sync
