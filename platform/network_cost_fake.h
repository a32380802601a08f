// A network-cost source for tests: the answer is a knob (a cost, no internet profile, or a
// failure), every question goes to a call log, and a hook runs inside each query so that a
// test can act or look around at that moment (change the answer, check which locks are held).
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/network_cost.h"

namespace vt::platform {

class FakeNetworkInformation final : public NetworkInformation {
 public:
  FakeNetworkInformation() = default;
  explicit FakeNetworkInformation(std::optional<ConnectionCost> cost) : cost_(std::move(cost)) {}

  // None: no profile carries the internet connection.
  void set_cost(std::optional<ConnectionCost> cost) {
    std::lock_guard lock(mutex_);
    cost_ = std::move(cost);
  }
  void set_cost_type(NetworkCostType type) { set_cost(ConnectionCost{.network_cost_type = type}); }
  // With a failure set, every query gives it until it is cleared.
  void set_failure(std::optional<Failure> failure) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(failure);
  }
  // Runs on the querying thread before the answer is taken; the fake's lock is not held.
  void set_on_query(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    on_query_ = std::move(hook);
  }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  Result<std::optional<ConnectionCost>> internet_connection_cost() override {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      calls_.emplace_back("internet_connection_cost");
      hook = on_query_;
    }
    if (hook) hook();
    std::lock_guard lock(mutex_);
    if (failure_) return *failure_;
    return cost_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<ConnectionCost> cost_ = ConnectionCost{.network_cost_type = NetworkCostType::Unrestricted};
  std::optional<Failure> failure_;
  std::function<void()> on_query_;
  std::vector<std::string> calls_;
};

}  // namespace vt::platform
