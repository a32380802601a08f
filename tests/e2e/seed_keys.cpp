/*
 * Stores and reads accounts' API keys through a KeyStore that each call builds over fresh Secret
 * Service credentials, so calls share no object and a read goes by what the store gives back.
 */
#include "base/clock.h"
#include "desktop/core/keystore/keystore.h"
#include "platform/credentials.h"
#include "tests/e2e/seed.h"

namespace vt::e2e {

bool store_keys(const std::vector<std::string>& accounts, const std::string& key) {
  auto credentials = platform::make_secret_service_credentials();
  core::KeyStore keys(*credentials, system_clock());
  for (const auto& account : accounts) {
    // Stops at the first refusal; accounts earlier in the list keep their new key.
    if (!keys.store_api_key(account, key)) return false;
  }
  return true;
}

std::optional<bool> key_stored(const std::string& account) {
  auto credentials = platform::make_secret_service_credentials();
  core::KeyStore keys(*credentials, system_clock());
  auto key = keys.api_key_for(account);
  // The outer optional is empty on a failed read, the inner one when no key exists.
  if (!key) return std::nullopt;
  return key->has_value();
}

std::string stored_key(const std::string& account) {
  auto credentials = platform::make_secret_service_credentials();
  core::KeyStore keys(*credentials, system_clock());
  auto key = keys.api_key_for(account);
  if (!key || !key->has_value()) return {};
  return **key;
}

}  // namespace vt::e2e
