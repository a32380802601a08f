/*
 * Tracks device sign-ins in a map keyed by device code, guarded by one mutex. start adds a pending
 * entry, approve or deny settles it through the user code, and the device learns the outcome
 * through poll, which also removes finished entries. Time is read from the injected steady clock.
 */
#include "devservice/device_logins.h"

#include <algorithm>
#include <cctype>

#include "devservice/state.h"

namespace vt::devservice {
namespace {

// Letters that cannot be mistaken for one another when read off a screen.
std::string make_user_code() {
  static const char* alphabet = "BCDFGHJKLMNPQRSTVWXZ";
  // Eight pairs of hex digits are needed, one for each letter. The pair "2b" is 43, and 43 % 20 is
  // 3, which picks F.
  std::string hex = random_hex(8);
  std::string code;
  for (size_t i = 0; i < 8; ++i) {
    if (i == 4) code.push_back('-');
    int value = std::stoi(hex.substr(i * 2, 2), nullptr, 16);
    code.push_back(alphabet[value % 20]);
  }
  return code;
}

// Brings typed input to the stored form: "bcdf ghjk" becomes "BCDF-GHJK". Input of another length
// gets no dash and so matches no stored code.
std::string normalise_user_code(std::string code) {
  code.erase(std::remove_if(code.begin(), code.end(), [](unsigned char c) { return std::isspace(c) || c == '-'; }),
             code.end());
  std::transform(code.begin(), code.end(), code.begin(), [](unsigned char c) { return std::toupper(c); });
  if (code.size() == 8) code.insert(4, "-");
  return code;
}

}  // namespace

DeviceLogin DeviceLogins::start(const std::string& device) {
  DeviceLogin login;
  login.device_code = random_hex(24);
  login.user_code = make_user_code();
  login.device = device;
  login.expires_at = clock_.steady_now() + std::chrono::seconds(kLifetimeSeconds);
  std::lock_guard lock(mutex_);
  by_device_code_[login.device_code] = login;
  return login;
}

std::optional<DeviceLogins::Poll> DeviceLogins::poll(const std::string& device_code) {
  std::lock_guard lock(mutex_);
  auto it = by_device_code_.find(device_code);
  if (it == by_device_code_.end()) return std::nullopt;
  // A copy, since the entry is erased before its account is returned.
  const DeviceLogin login = it->second;
  if (login.status == DeviceLogin::Status::Pending) {
    // The deadline counts only while pending: a login approved at 599 seconds is still delivered
    // to a poll at 605. An expired one is reported once, and the next poll finds nothing.
    if (clock_.steady_now() >= login.expires_at) {
      by_device_code_.erase(it);
      return Poll{"expired", {}};
    }
    return Poll{"pending", {}};
  }
  by_device_code_.erase(it);
  if (login.status == DeviceLogin::Status::Approved) return Poll{"approved", login.account_id};
  return Poll{"denied", {}};
}

// The caller must hold mutex_, and may use the returned pointer only while holding it. Settled and
// expired logins are skipped, so a second approve or deny returns false.
DeviceLogin* DeviceLogins::live_by_user_code(const std::string& user_code) {
  const std::string wanted = normalise_user_code(user_code);
  for (auto& [code, login] : by_device_code_) {
    if (login.user_code == wanted && login.status == DeviceLogin::Status::Pending &&
        clock_.steady_now() < login.expires_at)
      return &login;
  }
  return nullptr;
}

std::optional<DeviceLogin> DeviceLogins::find_by_user_code(const std::string& user_code) {
  std::lock_guard lock(mutex_);
  if (auto* login = live_by_user_code(user_code)) return *login;
  return std::nullopt;
}

bool DeviceLogins::approve(const std::string& user_code, const std::string& account_id) {
  std::lock_guard lock(mutex_);
  auto* login = live_by_user_code(user_code);
  if (!login) return false;
  login->status = DeviceLogin::Status::Approved;
  login->account_id = account_id;
  return true;
}

bool DeviceLogins::deny(const std::string& user_code) {
  std::lock_guard lock(mutex_);
  auto* login = live_by_user_code(user_code);
  if (!login) return false;
  login->status = DeviceLogin::Status::Denied;
  return true;
}

bool DeviceLogins::expire(const std::string& user_code) {
  std::lock_guard lock(mutex_);
  auto* login = live_by_user_code(user_code);
  if (!login) return false;
  // poll tests with >=, so the login reads as expired at once, even if the clock has not moved.
  login->expires_at = clock_.steady_now();
  return true;
}

}  // namespace vt::devservice
