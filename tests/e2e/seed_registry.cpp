/*
 * Creates and looks up current-user registry keys in a hive registry over two directories, opened
 * anew by each call.
 */
#include "platform/registry.h"
#include "tests/e2e/seed.h"

namespace vt::e2e {
namespace {

std::unique_ptr<platform::Registry> open(const std::filesystem::path& user_dir, const std::filesystem::path& machine_dir) {
  return platform::open_hive_registry({user_dir.string(), machine_dir.string()});
}

}  // namespace

bool create_user_keys(const std::filesystem::path& user_dir, const std::filesystem::path& machine_dir,
                      const std::vector<std::string>& keys) {
  auto registry = open(user_dir, machine_dir);
  for (const auto& key : keys) {
    // A refusal ends the loop, and the keys created before it stay.
    if (!registry->create_key(platform::Hive::HKEY_CURRENT_USER, key)) return false;
  }
  return true;
}

bool user_key_exists(const std::filesystem::path& user_dir, const std::filesystem::path& machine_dir,
                     const std::string& key) {
  // The temporary registry lives until the full expression ends, so the opened key is tested
  // before it goes.
  return bool(open(user_dir, machine_dir)->open_key(platform::Hive::HKEY_CURRENT_USER, key));
}

}  // namespace vt::e2e
