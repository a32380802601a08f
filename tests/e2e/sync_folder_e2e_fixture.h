// The fixture of whole-program tests of the sync folder: the development service's demo account,
// the folder and the service looked at from both sides, another device acting through the
// service's control API, and a table of the checks a test made, printed at its end.
#pragma once

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "devservice/service.h"
#include "platform/cloud_files/fuse_testing.h"
#include "tests/e2e/seed.h"
#include "tests/e2e/service_e2e_fixture.h"

namespace vt::e2e {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// The file system type mounted on `folder` ("" when nothing is mounted there).
inline std::string mounted_type(const std::filesystem::path& folder) {
  std::ifstream mounts("/proc/self/mounts");
  std::string device, point, type, rest;
  std::string found;
  while (mounts >> device >> point >> type && std::getline(mounts, rest)) {
    if (point == folder.string()) found = type;
  }
  return found;
}

inline std::string attribute(const std::filesystem::path& path, const char* name) {
  char value[256];
  const ssize_t n = ::getxattr(path.c_str(), name, value, sizeof value);
  return n < 0 ? std::string() : std::string(value, static_cast<size_t>(n));
}

class SyncFolderE2e : public ServiceE2e {
 protected:
  void SetUp() override {
    ServiceE2e::SetUp();
    if (HasFatalFailure()) return;
    account = service->state().demo_account().id;
    fuse = platform::testing::fuse_usable_for_tests();
  }

  void TearDown() override {
    std::cout << "\nWhat the whole-program test checked:\n";
    for (const auto& [what, passed] : table) std::cout << "  " << (passed ? "ok    " : "FAILED") << "  " << what << "\n";
    std::cout << std::flush;
  }

  // One line of the table; the check itself fails the test as usual.
  bool checked(const std::string& what, bool passed) {
    table.emplace_back(what, passed);
    EXPECT_TRUE(passed) << what;
    return passed;
  }

  std::filesystem::path local(const std::string& relative) const { return desktop.sync_folder() / relative; }

  // The settings of a signed-in client of the demo account, with `members` added.
  void write_account_settings(int delete_guard, const std::string& members = "") const {
    const std::string base = service->api_base();
    const std::string folder = desktop.sync_folder().string();
    desktop.write_settings(R"({"server": ")" + base + R"(", "language": "ru", "sync_folder": ")" + folder +
                           R"(", "delete_guard": )" + std::to_string(delete_guard) + members +
                           R"(, "accounts": [{"id": "default", "name": "", "server": ")" + base +
                           R"(", "sync_folder": ")" + folder + R"(", "hidden_domains": []}], "active": "default"})");
  }

  // The client started with a key of the demo account in the keyring, as after a sign-in.
  bool start_signed_in(int delete_guard = 20) {
    auto key = service->state().issue_key(account, "Рабочий ноутбук", devservice::KeyKind::Plain);
    if (!key || !store_keys({"default"}, *key)) return false;
    write_account_settings(delete_guard);
    client = desktop.start({}, {"WEBKIT_DISABLE_COMPOSITING_MODE=1"});
    return true;
  }

  // The live file the service holds at domain/folder/stored name.
  std::optional<devservice::FileRecord> on_service(const std::string& domain, const std::string& folder,
                                                   const std::string& stored) {
    return service->files().find_live(account, {domain, folder, stored});
  }

  // A call of the control API, as another device (or the operator) makes it.
  bool control(const std::string& path, const nlohmann::json& body) {
    std::string out;
    const int code = desktop.run({"curl", "-sS", "-f", "-X", "POST", "-H", "Content-Type: application/json", "--data-binary",
                                  body.dump(), service->control_base() + path},
                                 &out);
    return code == 0;
  }

  std::string account;
  bool fuse = false;
  Process client;
  std::vector<std::pair<std::string, bool>> table;
};

}  // namespace vt::e2e
