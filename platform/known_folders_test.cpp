/*
 * Table-driven tests of how SystemKnownFolders and appdata_from_environment choose folders. The
 * process environment is not consulted by the helpers here: lookup_in and account_home wrap
 * literal values as the two lookups that the code under test takes. Each row builds a fresh object
 * from its own environment, so rows do not affect one another. An expected value of none means
 * that no folder can be named, which differs from an empty path.
 */
#include "platform/known_folders.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/known_folders_fake.h"

namespace vt::platform {
namespace {

using Env = std::map<std::string, std::string>;

// The lambda holds its own copy of the map, so the lookup stays valid after the row's Env is gone.
// An unset name gives none while a name set to "" gives an empty string; the "empty" rows depend
// on that difference.
EnvironmentLookup lookup_in(const Env& env) {
  return [env](std::string_view name) -> std::optional<std::string> {
    auto found = env.find(std::string(name));
    if (found == env.end()) return std::nullopt;
    return found->second;
  };
}

// Hands the value back unchanged, even an empty string, so the rejection of an empty account home
// has to happen in SystemKnownFolders.
AccountHomeLookup account_home(std::optional<std::string> home) {
  return [home] { return home; };
}

using Path = std::optional<std::filesystem::path>;

TEST(SystemKnownFolders, FollowsXdgAndHomeRules) {
  struct Case {
    const char* what;
    Env env;
    std::optional<std::string> account;
    Path roaming;
    Path profile;
  };
  // The first row gives an account home of /etc/ann that must not show up in the results, which
  // proves that HOME is preferred. With HOME set to the relative "ann", the account's /var/lib/ann
  // is used instead and the roaming folder becomes /var/lib/ann/.config.
  const Case cases[] = {
      {"home only", {{"HOME", "/home/ann"}}, "/etc/ann", "/home/ann/.config", "/home/ann"},
      {"xdg wins", {{"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", "/cfg"}}, std::nullopt, "/cfg",
       "/home/ann"},
      {"empty xdg ignored", {{"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", ""}}, std::nullopt,
       "/home/ann/.config", "/home/ann"},
      {"relative xdg ignored", {{"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", "cfg"}}, std::nullopt,
       "/home/ann/.config", "/home/ann"},
      {"no HOME: account entry", {}, "/var/lib/ann", "/var/lib/ann/.config", "/var/lib/ann"},
      {"relative HOME: account entry", {{"HOME", "ann"}}, "/var/lib/ann", "/var/lib/ann/.config",
       "/var/lib/ann"},
      {"xdg without any home", {{"XDG_CONFIG_HOME", "/cfg"}}, std::nullopt, "/cfg", std::nullopt},
      {"nothing at all", {}, std::nullopt, std::nullopt, std::nullopt},
      {"empty account home", {{"HOME", ""}}, "", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SystemKnownFolders folders(lookup_in(c.env), account_home(c.account));
    EXPECT_EQ(folders.roaming_app_data(), c.roaming) << c.what;
    EXPECT_EQ(folders.profile(), c.profile) << c.what;
  }
}

TEST(SystemKnownFolders, LocalDataFollowsXdgDataHomeAndProgramsLiveInOpt) {
  struct Case {
    const char* what;
    Env env;
    Path local;
  };
  const Case cases[] = {
      {"home only", {{"HOME", "/home/ann"}}, "/home/ann/.local/share"},
      {"xdg wins", {{"HOME", "/home/ann"}, {"XDG_DATA_HOME", "/data"}}, "/data"},
      {"relative xdg ignored", {{"HOME", "/home/ann"}, {"XDG_DATA_HOME", "data"}}, "/home/ann/.local/share"},
      {"no home at all", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    // With no account entry, HOME is the one source of a home folder, so the row without HOME must
    // give none.
    SystemKnownFolders folders(lookup_in(c.env), account_home(std::nullopt));
    EXPECT_EQ(folders.local_app_data(), c.local) << c.what;
    // Checked in the row without a home too: /opt does not depend on the environment.
    EXPECT_EQ(folders.program_files(), "/opt") << c.what;
  }
}

TEST(AppdataFromEnvironment, PrefersAppdataThenRoamingFolder) {
  struct Case {
    const char* what;
    Env env;
    Path roaming;
    Path expected;
  };
  const Case cases[] = {
      {"set", {{"APPDATA", "/data/roam"}}, "/home/ann/.config", "/data/roam"},
      {"unset", {}, "/home/ann/.config", "/home/ann/.config"},
      {"empty", {{"APPDATA", ""}}, "/home/ann/.config", "/home/ann/.config"},
      {"unset and no roaming folder", {}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    FakeKnownFolders folders(c.roaming, "/home/ann");
    // The "set" row also has a roaming folder, so it shows which of the two wins; an empty APPDATA
    // must count as unset.
    EXPECT_EQ(appdata_from_environment(lookup_in(c.env), folders), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace vt::platform
