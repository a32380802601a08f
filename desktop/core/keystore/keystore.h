// The key store of accounts' keys: one generic credential per account in the user's secure
// store, behind a process-wide cache that remembers a key, the absence of a key and, for
// 300 s, a failure of the store. Keys never go anywhere else: no file, no log, no message.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/clock.h"
#include "base/result.h"
#include "platform/credentials.h"

namespace vt::core {

// Where an account's key lives in the store.
struct KeyEntry {
  std::string service;      // "Varnotek CDN"
  std::string user_name;    // "api-key" for the account "default", else "api-key-" + id
  std::string target_name;  // user name + "." + service
};

// The entry of `account_id`, or a failure when the store would refuse the names.
// Touches nothing.
Result<KeyEntry> key_entry(std::string_view account_id);

// What the cache remembers of one account.
struct CachedKey {
  std::optional<std::string> key;  // empty: the store has no credential for the account
};
struct CachedFailure {
  std::string text;  // the store's failure text, without the "key store" prefix
  SteadyTime at;     // when the failed read returned
};
using KeyCacheEntry = std::variant<CachedKey, CachedFailure>;

class KeyStore {
 public:
  KeyStore(platform::Credentials& credentials, const Clock& clock)
      : credentials_(credentials), clock_(clock) {}

  // The account's key, no key when it has none, or a failure. A failed read is repeated
  // from the cache for 300 s (its text alone, kind Io) before the store is asked again.
  Result<std::optional<std::string>> api_key_for(std::string_view account_id);

  // Writes the key (creating or replacing the credential) and caches it. After a failed
  // write the account has no cache entry, so the next read asks the store.
  Status store_api_key(std::string_view account_id, std::string_view key);

  // Deletes the credential; one that does not exist counts as deleted. The cache entry is
  // dropped whatever the store answered.
  Status forget_api_key(std::string_view account_id);

  void cache_api_key(std::string_view account_id, KeyCacheEntry entry);

 private:
  std::optional<KeyCacheEntry> cached(std::string_view account_id) const;
  void uncache(std::string_view account_id);

  platform::Credentials& credentials_;
  const Clock& clock_;
  mutable std::mutex cache_mutex_;  // guards key_cache_ alone; never held while the store works
  std::map<std::string, KeyCacheEntry, std::less<>> key_cache_;
};

// The process-wide key store over the user's Secret Service.
KeyStore& key_store();

}  // namespace vt::core
