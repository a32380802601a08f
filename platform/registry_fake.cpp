/*
 * Answers registry calls from two in-memory trees, one for each hive, while a test watches and
 * breaks them. Each registry operation takes mutex_, goes through enter, which logs the call and
 * looks for an injected failure, and only then reaches the tree. A call failed by injection is
 * thus logged but leaves the tree as it was. The lock spans these steps, so the log shows the
 * order in which the trees were used.
 */
#include "platform/registry_fake.h"

#include "base/translate.h"

namespace vt::platform {

void FakeRegistry::fail_on(InjectedFailure failure) {
  std::lock_guard lock(mutex_);
  failures_.push_back(std::move(failure));
}

// Hands out a copy, which the caller can walk after the lock is gone while other threads add
// lines.
std::vector<std::string> FakeRegistry::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// Empties the log only; the injected failures and both trees stay.
void FakeRegistry::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

// The caller must already hold mutex_: it is not recursive, so locking it again here would hang.
std::optional<Failure> FakeRegistry::enter(const char* operation, Hive hive,
                                           std::string_view path, std::string_view name) {
  std::string line = std::string(operation) +
                     (hive == Hive::HKEY_CURRENT_USER ? " HKCU " : " HKLM ") + std::string(path);
  // A call on the default value has an empty name and so logs without the bar, as "set_value HKCU
  // Software".
  if (!name.empty()) line += "|" + std::string(name);
  calls_.push_back(std::move(line));
  // The earliest matching fail_on wins. An empty path_part is found in any path; otherwise the
  // search minds letter case, unlike the key lookup in the tree.
  for (const auto& injected : failures_) {
    if (injected.operation == operation &&
        std::string_view(path).find(injected.path_part) != std::string_view::npos) {
      return fail(tr("Ошибка реестра {code}", {{"code", std::to_string(injected.code)}}),
                  injected.code == ERROR_FILE_NOT_FOUND ? FailureKind::NotFound
                                                        : FailureKind::Refused,
                  injected.code);
    }
  }
  return std::nullopt;
}

Status FakeRegistry::create_key(Hive hive, std::string_view path) {
  std::lock_guard lock(mutex_);
  if (auto failure = enter("create_key", hive, path, {})) return *failure;
  return tree(hive).create_key(path);
}

Status FakeRegistry::open_key(Hive hive, std::string_view path) {
  std::lock_guard lock(mutex_);
  if (auto failure = enter("open_key", hive, path, {})) return *failure;
  return tree(hive).open_key(path);
}

Status FakeRegistry::set_value(Hive hive, std::string_view path, std::string_view name,
                               const RegValue& value) {
  std::lock_guard lock(mutex_);
  if (auto failure = enter("set_value", hive, path, name)) return *failure;
  return tree(hive).set_value(path, name, value);
}

Result<RegValue> FakeRegistry::query_value(Hive hive, std::string_view path,
                                           std::string_view name) {
  std::lock_guard lock(mutex_);
  if (auto failure = enter("query_value", hive, path, name)) return *failure;
  return tree(hive).query_value(path, name);
}

Status FakeRegistry::delete_value(Hive hive, std::string_view path, std::string_view name) {
  std::lock_guard lock(mutex_);
  if (auto failure = enter("delete_value", hive, path, name)) return *failure;
  return tree(hive).delete_value(path, name);
}

Status FakeRegistry::delete_tree(Hive hive, std::string_view path) {
  std::lock_guard lock(mutex_);
  if (auto failure = enter("delete_tree", hive, path, {})) return *failure;
  return tree(hive).delete_tree(path);
}

Result<std::vector<std::string>> FakeRegistry::list_subkeys(Hive hive, std::string_view path) {
  std::lock_guard lock(mutex_);
  if (auto failure = enter("list_subkeys", hive, path, {})) return *failure;
  return tree(hive).list_subkeys(path);
}

Result<std::vector<std::string>> FakeRegistry::list_values(Hive hive, std::string_view path) {
  std::lock_guard lock(mutex_);
  if (auto failure = enter("list_values", hive, path, {})) return *failure;
  return tree(hive).list_values(path);
}

}  // namespace vt::platform
