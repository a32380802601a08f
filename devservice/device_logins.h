// Pending device-code sign-ins: a device asks for a code pair, a person confirms the short
// user code on the site, and the device's polls then receive an app token once.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "base/clock.h"

namespace vt::devservice {

struct DeviceLogin {
  enum class Status { Pending, Approved, Denied };
  std::string device_code;
  std::string user_code;  // "ABCD-EFGH", what the person types
  std::string device;     // the device's own name, shown on the confirmation page
  std::string account_id; // who approved it
  Status status = Status::Pending;
  SteadyTime expires_at;
};

class DeviceLogins {
 public:
  static constexpr int kIntervalSeconds = 5;
  static constexpr int kLifetimeSeconds = 600;

  explicit DeviceLogins(const Clock& clock) : clock_(clock) {}

  DeviceLogin start(const std::string& device);
  // The login of a device code as a poll sees it. An approved or denied login is handed out
  // once and then forgotten; an unknown code gives nothing. Expired logins read as expired.
  struct Poll {
    std::string status;  // "pending", "approved", "denied", "expired"
    std::string account_id;
  };
  std::optional<Poll> poll(const std::string& device_code);
  std::optional<DeviceLogin> find_by_user_code(const std::string& user_code);

  bool approve(const std::string& user_code, const std::string& account_id);
  bool deny(const std::string& user_code);
  bool expire(const std::string& user_code);

 private:
  DeviceLogin* live_by_user_code(const std::string& user_code);

  const Clock& clock_;
  std::mutex mutex_;
  std::map<std::string, DeviceLogin> by_device_code_;
};

}  // namespace vt::devservice
