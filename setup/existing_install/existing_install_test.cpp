/*
 * Drives read_existing_install through a table of registry contents, with a fake registry for the
 * entries and real folders in a temporary place, since the lookup asks the file system whether a
 * location exists. The rows cover which scope wins, how the text of a value is tidied, and which
 * values count as absent.
 */
#include "setup/existing_install/existing_install.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/testing/temp_folder.h"
#include "packaging/product/install_layout.h"
#include "platform/registry_fake.h"

namespace vt::setup {
namespace {

using platform::Hive;
using platform::reg_dword;
using platform::reg_expand_sz;
using platform::reg_sz;
using platform::RegValue;

// The uninstall entry of one hive as a row describes it; an empty field is a value that is not
// written.
struct Entry {
  std::optional<RegValue> location;
  std::optional<RegValue> version;
};

// A failed ASSERT leaves only this helper, not the test that called it, so the row would still be
// checked afterwards.
void write_entry(platform::Registry& registry, Hive hive, const Entry& entry) {
  // With neither value the key is not created either, so an empty entry stands for a missing key.
  if (!entry.location && !entry.version) return;
  ASSERT_TRUE(registry.create_key(hive, packaging::kUninstallKey));
  if (entry.location) {
    ASSERT_TRUE(registry.set_value(hive, packaging::kUninstallKey, "InstallLocation", *entry.location));
  }
  if (entry.version) {
    ASSERT_TRUE(registry.set_value(hive, packaging::kUninstallKey, "DisplayVersion", *entry.version));
  }
}

TEST(ExistingInstall, TheMachinesUsableEntryWinsElseTheUsers) {
  testing::TempFolder temp;
  const std::string machine_dir = (temp.path() / "machine").string();
  const std::string user_dir = (temp.path() / "user dir").string();
  std::filesystem::create_directories(machine_dir);
  std::filesystem::create_directories(user_dir);
  std::ofstream(temp.path() / "a-file") << "x";
  const std::string file = (temp.path() / "a-file").string();
  // Never created, so an entry naming it must be passed over.
  const std::string gone = (temp.path() / "gone").string();

  struct Case {
    const char* what;
    Entry machine, user;
    std::optional<ExistingInstall> found;
  };
  // Each row gives a label, the machine's entry, the user's entry and the expected result. Blanks
  // and quotes around a location are dropped, so a value of nothing else counts as missing, while
  // a trailing slash is kept. "$HOME/x" is taken literally and therefore names no folder.
  const Case cases[] = {
      {"none", {}, {}, std::nullopt},
      {"both usable: the machine's", {reg_sz(machine_dir), reg_sz("0.37.0")}, {reg_sz(user_dir), reg_sz("0.36.2")},
       ExistingInstall{machine_dir, "0.37.0", true}},
      {"machine folder gone: the user's", {reg_sz(gone), reg_sz("0.37.0")}, {reg_sz(user_dir), reg_sz("0.36.2")},
       ExistingInstall{user_dir, "0.36.2", false}},
      {"machine names a file", {reg_sz(file), std::nullopt}, {}, std::nullopt},
      {"only white space and quotes", {reg_sz(" \"\" "), std::nullopt}, {}, std::nullopt},
      {"version without location", {std::nullopt, reg_sz("0.37.0")}, {}, std::nullopt},
      {"no version", {}, {reg_sz(user_dir), std::nullopt}, ExistingInstall{user_dir, std::nullopt, false}},
      {"blank version", {}, {reg_sz(user_dir), reg_sz("  ")}, ExistingInstall{user_dir, std::nullopt, false}},
      {"quoted with blanks outside", {reg_sz("  \"" + machine_dir + "\" "), std::nullopt}, {},
       ExistingInstall{machine_dir, std::nullopt, true}},
      {"trailing slash kept", {}, {reg_sz(user_dir + "/"), reg_sz("0.37.0")}, ExistingInstall{user_dir + "/", "0.37.0", false}},
      {"not expanded", {reg_expand_sz("$HOME/x"), std::nullopt}, {}, std::nullopt},
      {"not text", {reg_dword(1), std::nullopt}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Made anew for each row, so that no entry is left over from the row before.
    platform::FakeRegistry registry;
    write_entry(registry, Hive::HKEY_LOCAL_MACHINE, c.machine);
    write_entry(registry, Hive::HKEY_CURRENT_USER, c.user);
    auto found = read_existing_install(registry);
    // Must be fatal: the comparisons below read c.found, which holds a value only if both sides
    // agree.
    ASSERT_EQ(found.has_value(), c.found.has_value()) << c.what;
    if (!found) continue;
    EXPECT_EQ(found->location, c.found->location) << c.what;
    EXPECT_EQ(found->version, c.found->version) << c.what;
    EXPECT_EQ(found->machine, c.found->machine) << c.what;
  }
}

}  // namespace
}  // namespace vt::setup
