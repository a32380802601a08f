// Shares: links that open one stored file, with an optional name, lifetime, password and
// download limit. Passwords are kept only as salted PBKDF2 digests. Shares are kept in their
// own append-only log in the state folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/result.h"
#include "devservice/store_log.h"

namespace vt::devservice {

struct Share {
  int64_t id = 0;
  std::string account;
  std::string token;  // the last segment of the share's link
  int64_t file_id = 0;
  std::string name;   // empty: none
  bool enabled = true;
  std::string password_digest;  // empty: no password
  int64_t expires_ms = 0;       // 0: never
  std::optional<int64_t> max_downloads;
  int64_t downloads = 0;
  int64_t created_ms = 0;
};

struct NewShare {
  int64_t file_id = 0;
  std::optional<std::string> name;
  std::optional<std::string> password;
  std::optional<int64_t> ttl_seconds;
  std::optional<int64_t> max_downloads;
};

class ShareStore {
 public:
  static Result<std::unique_ptr<ShareStore>> open(const std::filesystem::path& folder, const Clock& clock);

  Result<Share> create(const std::string& account, const NewShare& share);
  std::vector<Share> list(const std::string& account, size_t limit);
  // Changes the members the patch names: enabled, name, password, max_downloads, ttl_seconds
  // (null clears a name, a password, a limit or a lifetime). Unknown members are refused (422).
  Result<Share> update(const std::string& account, int64_t id, const nlohmann::json& patch);
  Status remove(const std::string& account, int64_t id);

  std::optional<Share> find_by_token(const std::string& token);
  // The share behind a link, when it may be downloaded now with this password; a download is
  // counted. Refusals: 404 unknown or switched off, 410 expired or used up, 401 password.
  Result<Share> admit_download(const std::string& token, const std::string& password);

 private:
  ShareStore(const Clock& clock) : clock_(clock) {}
  int64_t now_ms() const;
  Status save_locked(const Share& share);

  const Clock& clock_;
  std::unique_ptr<StoreLog> log_;
  std::mutex mutex_;
  int64_t next_id_ = 1;
  std::map<int64_t, Share> shares_;
};

}  // namespace vt::devservice
