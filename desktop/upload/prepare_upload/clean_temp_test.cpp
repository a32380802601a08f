/*
 * Checks where the private folder for cleaned copies goes, how it is created and what is refused
 * in its place. Each test works on real folders inside a temporary sandbox, while the environment
 * and the user's profile folder are faked, so the real ones are not consulted. The fixture offers
 * a private runtime folder and a home that is only named, and a test chooses between them by what
 * it puts in the environment.
 */
#include "desktop/upload/prepare_upload/clean_temp.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "base/testing/temp_folder.h"
#include "platform/known_folders_fake.h"

namespace vt::upload {
namespace {

using Environment = std::map<std::string, std::string>;

// The map is captured by value, so the lookup stays valid after the argument is gone.
platform::EnvironmentLookup lookup(Environment environment) {
  return [environment](std::string_view name) -> std::optional<std::string> {
    auto found = environment.find(std::string(name));
    if (found == environment.end()) return std::nullopt;
    return found->second;
  };
}

// Uses lstat, so a link reports its own type and mode, not those of its target.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode;
}

class CleanTemp : public ::testing::Test {
 protected:
  void SetUp() override {
    // With an empty sandbox path, "run" and "home" would become relative to the working directory.
    ASSERT_FALSE(sandbox.path().empty());
    runtime = sandbox.path() / "run";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    home = sandbox.path() / "home";
    // The home is not created here, so the code under test has to make it along with its parents.
    folders.home = home;
  }

  vt::testing::TempFolder sandbox{"vt-clean-temp"};
  std::filesystem::path runtime;
  std::filesystem::path home;
  platform::FakeKnownFolders folders;
};

TEST_F(CleanTemp, PlaceFollowsTheUsersOwnFolders) {
  const std::filesystem::path open_runtime = sandbox.path() / "open-run";
  ASSERT_EQ(::mkdir(open_runtime.c_str(), 0755), 0);
  const std::filesystem::path runtime_link = sandbox.path() / "run-link";
  std::filesystem::create_directory_symlink(runtime, runtime_link);
  struct Case {
    const char* name;
    Environment environment;
    std::optional<std::filesystem::path> expected;
  };
  // "/cache" need not exist: a cache path only has to be absolute, while the runtime folder is
  // looked at on disk. Mode 0755 fails there because 0755 & 077 leaves 055.
  const Case cases[] = {
      {"private runtime folder", {{"XDG_RUNTIME_DIR", runtime.string()}, {"XDG_CACHE_HOME", "/cache"}}, runtime},
      {"runtime folder open to others: the cache instead",
       {{"XDG_RUNTIME_DIR", open_runtime.string()}, {"XDG_CACHE_HOME", "/cache"}}, "/cache"},
      {"runtime folder through a link: the cache instead",
       {{"XDG_RUNTIME_DIR", runtime_link.string()}, {"XDG_CACHE_HOME", "/cache"}}, "/cache"},
      {"missing runtime folder", {{"XDG_RUNTIME_DIR", (sandbox.path() / "none").string()}}, home / ".cache"},
      {"relative variables count for nothing", {{"XDG_RUNTIME_DIR", "run"}, {"XDG_CACHE_HOME", "cache"}}, home / ".cache"},
      {"nothing set", {}, home / ".cache"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_folder_parent(lookup(c.environment), folders), c.expected) << c.name;
  folders.home.reset();
  EXPECT_EQ(clean_folder_parent(lookup({}), folders), std::nullopt);
}

TEST_F(CleanTemp, MadePrivateWithItsMissingParents) {
  auto folder = clean_temp_copy(lookup({}), folders);
  ASSERT_TRUE(folder) << folder.error().message;
  EXPECT_EQ(*folder, home / ".cache" / "vtcdn-clean");
  EXPECT_EQ(mode_of(*folder) & 0777, 0700u);
  EXPECT_EQ(mode_of(home / ".cache") & 0777, 0700u);
  // A second call finds it as it is.
  auto again = clean_temp_copy(lookup({}), folders);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *folder);

  auto in_runtime = clean_temp_copy(lookup({{"XDG_RUNTIME_DIR", runtime.string()}}), folders);
  ASSERT_TRUE(in_runtime);
  EXPECT_EQ(*in_runtime, runtime / "vtcdn-clean");
}

TEST_F(CleanTemp, OwnFolderWithALooserModeIsTightened) {
  const auto folder = runtime / "vtcdn-clean";
  ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
  // The umask cuts the mode given to mkdir, for example 0777 to 0755 under 022, so chmod sets it
  // exactly.
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  auto made = clean_temp_copy(lookup({{"XDG_RUNTIME_DIR", runtime.string()}}), folders);
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(mode_of(folder) & 0777, 0700u);
}

// Something planted at the folder's name is refused, never used or followed.
TEST_F(CleanTemp, PlantedFolderIsRefused) {
  const auto environment = lookup({{"XDG_RUNTIME_DIR", runtime.string()}});
  const auto folder = runtime / "vtcdn-clean";
  const auto elsewhere = sandbox.path() / "elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);

  std::filesystem::create_directory_symlink(elsewhere, folder);
  // mkdir reports EEXIST for the link, which is tolerated; the refusal comes from opening with
  // O_NOFOLLOW.
  EXPECT_FALSE(clean_temp_copy(environment, folders)) << "a link to another folder";
  std::filesystem::remove(folder);

  { std::ofstream(folder) << "x"; }
  // Here O_DIRECTORY makes the open fail.
  EXPECT_FALSE(clean_temp_copy(environment, folders)) << "a plain file";
  std::filesystem::remove(folder);

  // The link and plain file checks have already run by this point, even where the test is reported
  // as skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(::chown(folder.c_str(), 4242, static_cast<gid_t>(-1)), 0);
  EXPECT_FALSE(clean_temp_copy(environment, folders)) << "another user's folder";
  // Root can open the folder whoever owns it, so only the comparison of its owner with geteuid
  // produces this EACCES.
  auto refused = open_private_folder(folder);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, EACCES);
}

}  // namespace
}  // namespace vt::upload
