// An in-memory registry for tests: the same key tree as the hive files, with a call log and
// failures that a test injects per operation and key.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/registry_tree.h"

namespace vt::platform {

class FakeRegistry final : public Registry {
 public:
  // Makes every call of `operation` ("create_key", "set_value", "query_value", ...) whose key
  // path contains `path_part` (any path when empty) fail with the Windows error `code`.
  struct InjectedFailure {
    std::string operation;
    std::string path_part;
    long code = ERROR_ACCESS_DENIED;
  };

  void fail_on(InjectedFailure failure);
  // One line a call: operation, hive, path and value name, e.g.
  // "set_value HKCU Software\Microsoft\Windows\CurrentVersion\Run|Varnotek CDN".
  std::vector<std::string> calls() const;
  void clear_calls();

  Status create_key(Hive hive, std::string_view path) override;
  Status open_key(Hive hive, std::string_view path) override;
  Status set_value(Hive hive, std::string_view path, std::string_view name,
                   const RegValue& value) override;
  Result<RegValue> query_value(Hive hive, std::string_view path, std::string_view name) override;
  Status delete_value(Hive hive, std::string_view path, std::string_view name) override;
  Status delete_tree(Hive hive, std::string_view path) override;
  Result<std::vector<std::string>> list_subkeys(Hive hive, std::string_view path) override;
  Result<std::vector<std::string>> list_values(Hive hive, std::string_view path) override;

 private:
  // Logs the call and gives the injected failure that matches it, if any. Takes the lock.
  std::optional<Failure> enter(const char* operation, Hive hive, std::string_view path,
                               std::string_view name);
  RegistryTree& tree(Hive hive) { return hive == Hive::HKEY_CURRENT_USER ? user_ : machine_; }

  mutable std::mutex mutex_;
  RegistryTree user_;
  RegistryTree machine_;
  std::vector<InjectedFailure> failures_;
  std::vector<std::string> calls_;
};

}  // namespace vt::platform
