// What the internet connection costs, in the terms of the Windows connectivity API that the
// auto-pause relies on: the cost type of the internet connection profile and its roaming and
// over-the-data-limit flags. On Linux the answer comes from NetworkManager over D-Bus; tests
// use FakeNetworkInformation or a stand-in NetworkManager on a private session bus.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/result.h"

namespace vt::platform {

// The values of the Windows enumeration of the same name.
enum class NetworkCostType : std::uint32_t {
  Unknown = 0,
  Unrestricted = 1,  // no charge per byte
  Fixed = 2,         // a plan with a data allowance
  Variable = 3,      // charged per byte
};

// The cost of one connection profile. A flag is none when reading it failed, which a caller
// must tell apart from a plain "no".
struct ConnectionCost {
  NetworkCostType network_cost_type = NetworkCostType::Unknown;
  std::optional<bool> roaming = false;
  std::optional<bool> over_data_limit = false;
  std::optional<bool> approaching_data_limit = false;

  bool operator==(const ConnectionCost&) const = default;
};

class NetworkInformation {
 public:
  virtual ~NetworkInformation() = default;
  // The cost of the profile that carries the internet connection; none when no profile does
  // (offline), a failure when the system could not be asked.
  virtual Result<std::optional<ConnectionCost>> internet_connection_cost() = 0;
};

enum class DbusBus { System, Session };

// NetworkManager on `bus` (the system bus in the program; tests run a stand-in on their own
// session bus). The primary connection is the internet profile; its metered state maps to
// Fixed (yes, guessed yes), Unrestricted (no, guessed no) or Unknown. NetworkManager knows no
// roaming or data limit, so both flags read false. A NetworkManager that is not running is not
// started; it and a bus that cannot be reached are failures, as is an answer that takes longer
// than `answer_within`. Safe to call from several threads.
std::unique_ptr<NetworkInformation> make_network_manager_information(
    DbusBus bus = DbusBus::System, std::chrono::milliseconds answer_within = std::chrono::seconds(5));

}  // namespace vt::platform
