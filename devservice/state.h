// What the development service knows: accounts and their keys. Keys are kept only as
// SHA-256 digests, so the state folder never holds a usable credential.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace vt::devservice {

enum class KeyKind { Plain, AppToken, ServiceToken };

struct Account {
  std::string id;
  std::string name;
  std::string email;
  // Usage that /quota reports instead of what the file store holds, when a test sets it.
  std::optional<long long> total_files, total_bytes;
  // Uploads of the month named by `month` ("2024-05"); a new month starts from zero.
  long long monthly_uploaded_files = 0, monthly_uploaded_bytes = 0;
  std::string month;
  // Limits; 0 means none.
  long long max_total_files = 0, max_total_bytes = 0;
  long long max_monthly_upload_files = 0, max_monthly_upload_bytes = 0;
};

struct KeyRecord {
  std::string digest;  // hex SHA-256 of the key
  std::string account_id;
  std::string name;    // the key's display name
  KeyKind kind = KeyKind::Plain;
  bool is_admin = false;
  bool revoked = false;
};

class State {
 public:
  // Loads state.json from `folder`, or starts empty when there is none. A file that is not
  // what this program writes is an error naming the file, never a guess.
  static Result<std::unique_ptr<State>> open(const std::filesystem::path& folder);

  // The demo account, created on first use.
  Account demo_account();
  // Adds an account (tests play other people this way); an id in use is refused.
  Status create_account(const Account& account);
  // Issues a new random key of `kind` for the account; only its digest is kept.
  Result<std::string> issue_key(const std::string& account_id, const std::string& name, KeyKind kind);
  // The live (not revoked) key record of `key`, if any.
  std::optional<KeyRecord> find_key(const std::string& key) const;
  bool revoke_key(const std::string& key);
  std::optional<Account> account(const std::string& id) const;
  // Replaces an account's figures (tests set usage and limits this way).
  bool update_account(const Account& account);
  // Counts one upload of `bytes` into the account's figures of `month`.
  void count_upload(const std::string& account_id, long long bytes, const std::string& month);

 private:
  explicit State(std::filesystem::path folder) : folder_(std::move(folder)) {}
  Status save_locked() const;

  std::filesystem::path folder_;
  mutable std::mutex mutex_;
  std::vector<Account> accounts_;
  std::vector<KeyRecord> keys_;
};

std::string sha256_hex(const std::string& data);
std::string random_hex(size_t bytes);

}  // namespace vt::devservice
