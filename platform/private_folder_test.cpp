/*
 * Runs make_private_folder on paths inside a TempFolder and checks both its answer and the mode
 * left on disk. The cases are a missing path, this user's folder opened to everyone, a link, a
 * plain file and, as root only, a folder given to another user.
 */
#include "platform/private_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "base/testing/temp_folder.h"

namespace vt::platform {
namespace {

namespace fs = std::filesystem;

// lstat does not follow a link, so the mode is that of the path itself; the mask keeps the
// permission bits only.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0);
  return info.st_mode & 0777;
}

TEST(PrivateFolder, MadeWithParentsOrTakenOverOnlyWhenItIsThisUsersRealFolder) {
  testing::TempFolder temp;
  fs::path fresh = temp.path() / "a" / "b" / "vtcdn-setup-4";
  ASSERT_TRUE(make_private_folder(fresh));
  EXPECT_EQ(mode_of(fresh), 0700u);

  fs::path open_folder = temp.path() / "open";
  fs::create_directory(open_folder);
  ::chmod(open_folder.c_str(), 0777);
  ASSERT_TRUE(make_private_folder(open_folder));
  EXPECT_EQ(mode_of(open_folder), 0700u);

  fs::path link = temp.path() / "link";
  fs::create_directory_symlink(fresh, link);
  // The link leads to fresh, this user's own folder at 0700, so only the link itself can be the
  // reason for the refusal.
  auto through_link = make_private_folder(link);
  ASSERT_FALSE(through_link);
  EXPECT_EQ(through_link.error().message, "Permission denied (os error 13)");

  fs::path file = temp.path() / "file";
  std::ofstream(file) << "x";
  EXPECT_FALSE(make_private_folder(file));
}

TEST(PrivateFolder, AnotherUsersFolderIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  testing::TempFolder temp;
  fs::path theirs = temp.path() / "vtcdn-setup-10452";
  fs::create_directory(theirs);
  ::chmod(theirs.c_str(), 0700);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(make_private_folder(theirs));
  EXPECT_EQ(mode_of(theirs), 0700u);
}

}  // namespace
}  // namespace vt::platform
