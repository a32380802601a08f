// In-memory credential store for tests: entries a test can seed and read, an error code to
// inject per operation, and a log of the calls (target names only, never a blob).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/credentials.h"

namespace vt::platform {

class FakeCredentials final : public Credentials {
 public:
  // Tests read and seed these directly while no other thread uses the fake.
  std::map<std::string, Credential, std::less<>> entries;
  std::optional<std::uint32_t> fail_read, fail_write, fail_remove;
  std::vector<std::string> calls;  // "read <target>", "write <target>", "remove <target>"

  Result<StoredCredential> read(std::string_view target_name) override {
    std::lock_guard lock(mutex_);
    calls.push_back("read " + std::string(target_name));
    if (fail_read) return credential_failure(*fail_read);
    auto found = entries.find(target_name);
    if (found == entries.end()) return credential_failure(ERROR_NOT_FOUND);
    const Credential& c = found->second;
    return StoredCredential{c.target_name, c.user_name, c.blob};
  }

  Status write(const Credential& credential) override {
    std::lock_guard lock(mutex_);
    calls.push_back("write " + credential.target_name);
    if (fail_write) return credential_failure(*fail_write);
    if (credential.blob.size() > CRED_MAX_CREDENTIAL_BLOB_SIZE)
      return credential_failure(ERROR_INVALID_PARAMETER);
    entries.insert_or_assign(credential.target_name, credential);
    return ok();
  }

  Status remove(std::string_view target_name) override {
    std::lock_guard lock(mutex_);
    calls.push_back("remove " + std::string(target_name));
    if (fail_remove) return credential_failure(*fail_remove);
    auto found = entries.find(target_name);
    if (found == entries.end()) return credential_failure(ERROR_NOT_FOUND);
    entries.erase(found);
    return ok();
  }

  std::size_t count_calls(std::string_view prefix) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& call : calls) n += call.starts_with(prefix) ? 1 : 0;
    return n;
  }

 private:
  mutable std::mutex mutex_;
};

}  // namespace vt::platform
