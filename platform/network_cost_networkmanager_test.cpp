// The NetworkManager reader against a stand-in daemon on a private session bus (the test runs
// under tests/tools/with-session-bus).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/network_cost.h"
#include "platform/network_cost_server_testing.h"

namespace vt::platform {
namespace {

using testing::NetworkManagerServer;

TEST(NetworkManagerCost, MapsTheMeteredStateOfThePrimaryConnection) {
  NetworkManagerServer server;
  // The server's constructor returns even if the name could not be taken; without this check the
  // queries below would fail for a misleading reason.
  ASSERT_TRUE(server.owns_name());
  auto network = make_network_manager_information(DbusBus::Session);

  struct Case {
    std::optional<std::uint32_t> metered;
    NetworkCostType expected;
  };
  const Case cases[] = {
      {testing::kNmMeteredYes, NetworkCostType::Fixed},
      {testing::kNmMeteredGuessYes, NetworkCostType::Fixed},
      {testing::kNmMeteredNo, NetworkCostType::Unrestricted},
      {testing::kNmMeteredGuessNo, NetworkCostType::Unrestricted},
      {testing::kNmMeteredUnknown, NetworkCostType::Unknown},
      {77, NetworkCostType::Unknown},            // a value from a later daemon
      {std::nullopt, NetworkCostType::Unknown},  // a daemon that predates the property
  };
  // One reader serves the whole table, so the rows also show that the metered state is read afresh
  // on each query and not remembered.
  for (const Case& c : cases) {
    server.set_metered(c.metered);
    auto cost = network->internet_connection_cost();
    ASSERT_TRUE(cost) << cost.error().message;
    // 999 merely labels the row that leaves the property out, since it has no number to print.
    ASSERT_TRUE(cost->has_value()) << c.metered.value_or(999);
    EXPECT_EQ((*cost)->network_cost_type, c.expected) << c.metered.value_or(999);
    // NetworkManager knows nothing of roaming or data limits: a plain no, not a failed read.
    EXPECT_EQ((*cost)->roaming, std::optional<bool>(false));
    EXPECT_EQ((*cost)->over_data_limit, std::optional<bool>(false));
  }
  // Pins down that the reader fetches the properties together with GetAll, not one by one with
  // Get.
  EXPECT_EQ(server.calls().front(), "GetAll org.freedesktop.NetworkManager");
}

TEST(NetworkManagerCost, NoPrimaryConnectionIsNoInternetProfile) {
  NetworkManagerServer server;
  ASSERT_TRUE(server.owns_name());
  server.set_primary_connection("/");
  // Metered is set to yes on purpose: a reader that overlooked the "/" path would report Fixed
  // here and fail the test.
  server.set_metered(testing::kNmMeteredYes);
  auto cost = make_network_manager_information(DbusBus::Session)->internet_connection_cost();
  ASSERT_TRUE(cost) << cost.error().message;
  EXPECT_FALSE(cost->has_value());
}

TEST(NetworkManagerCost, AnAbsentDaemonIsAFailureUntilItAppears) {
  // No server exists yet, and the private bus must have no other owner of the name, or the first
  // query would succeed.
  auto network = make_network_manager_information(DbusBus::Session);
  auto cost = network->internet_connection_cost();
  ASSERT_FALSE(cost);
  EXPECT_EQ(cost.error().kind, FailureKind::Unavailable);

  // The same reader finds a daemon that starts later.
  NetworkManagerServer server;
  ASSERT_TRUE(server.owns_name());
  server.set_metered(testing::kNmMeteredYes);
  // The first query already connected to the bus and failed at the call, so this one can reuse
  // that connection and find the new owner of the name.
  auto later = network->internet_connection_cost();
  ASSERT_TRUE(later) << later.error().message;
  ASSERT_TRUE(later->has_value());
  EXPECT_EQ((*later)->network_cost_type, NetworkCostType::Fixed);
}

TEST(NetworkManagerCost, ADaemonThatHangsIsAFailureAfterTheWait) {
  // The server records the call but does not reply until it is destroyed, so the query can end
  // just by running out of time.
  NetworkManagerServer server(/*hold=*/true);
  ASSERT_TRUE(server.owns_name());
  // A short wait in place of the default five seconds keeps the test quick.
  auto cost = make_network_manager_information(DbusBus::Session, std::chrono::milliseconds(200))
                  ->internet_connection_cost();
  ASSERT_FALSE(cost);
  EXPECT_EQ(cost.error().kind, FailureKind::Unavailable);
  // One recorded call shows that the request did reach the daemon, so the failure is the timeout
  // and not a missing service, and that the reader did not retry.
  EXPECT_EQ(server.calls().size(), 1u);
}

TEST(NetworkManagerCost, ConcurrentQueriesShareTheReader) {
  NetworkManagerServer server;
  ASSERT_TRUE(server.owns_name());
  server.set_metered(testing::kNmMeteredGuessYes);
  auto network = make_network_manager_information(DbusBus::Session);
  std::vector<std::thread> threads;
  // Counts the queries that gave Fixed: 4 threads times 5 queries makes 20 if none fails. The
  // threads add to this counter and leave the check to the main thread after the join.
  std::atomic<int> fixed{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 5; ++j) {
        auto cost = network->internet_connection_cost();
        if (cost && cost->has_value() && (*cost)->network_cost_type == NetworkCostType::Fixed) ++fixed;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(fixed.load(), 20);
}

}  // namespace
}  // namespace vt::platform
