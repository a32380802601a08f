/*
 * Unpacks small shell scripts into real temporary folders and reads them back. The first test
 * covers names, bytes, permissions and repeated runs; the second puts a link, a file or another
 * user's folder in the way beforehand. In the second test each case has its own process id, which
 * keeps the work folders apart inside one temporary folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "base/testing/temp_folder.h"
#include "setup/packages/packages.h"

namespace vt::setup {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The two texts differ, so a mix-up of the scopes shows in the bytes read back.
const Packages kPackages{"#!/bin/sh\necho user\n", "#!/bin/sh\necho machine\n"};

TEST(UnpackInstaller, WritesEachPackageWholeIntoThisUsersPrivateWorkFolder) {
  testing::TempFolder temp;
  EXPECT_EQ(work_folder("/tmp", 4), "/tmp/vtcdn-setup-4");
  // Neither `not` nor `there` exists yet, so the missing parents have to be made too.
  auto user = unpack_installer(kPackages, false, temp.path() / "not" / "there", 10452);
  ASSERT_TRUE(user) << user.error().message;
  EXPECT_EQ(*user, temp.path() / "not" / "there" / "vtcdn-setup-10452" / "Varnotek CDN_0.37.0_x64-setup.exe");
  EXPECT_EQ(read(*user), kPackages.user);
  // The mask drops the setuid, setgid and sticky bits, so that only the nine access bits are
  // compared with 0700.
  EXPECT_EQ(fs::status(user->parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);

  // Again in the same process: the same folder, the file written anew; both packages side by side.
  std::ofstream(*user, std::ios::app) << "left over by an earlier job";
  ASSERT_TRUE(unpack_installer(kPackages, false, temp.path() / "not" / "there", 10452));
  EXPECT_EQ(read(*user), kPackages.user);
  auto machine = unpack_installer(kPackages, true, temp.path() / "not" / "there", 10452);
  ASSERT_TRUE(machine);
  EXPECT_EQ(machine->filename(), "Varnotek CDN_0.37.0_x64-machine-setup.exe");
  EXPECT_EQ(read(*machine), kPackages.machine);
  EXPECT_EQ(read(*user), kPackages.user);

  // The size is checked before the folder is touched, so this fails without making a work folder
  // for id 1.
  EXPECT_EQ(unpack_installer({"", ""}, true, temp.path(), 1).error().message, "empty");
}

// Someone else got to the guessable name first: their link or folder is never used, their
// target never written.
TEST(UnpackInstaller, NeverWritesThroughWhatSomeoneElsePutInTheWorkFoldersPlace) {
  testing::TempFolder temp;
  const fs::path victim = temp.path() / "victim";
  std::ofstream(victim) << "precious";
  const fs::path elsewhere = temp.path() / "elsewhere";
  fs::create_directory(elsewhere);

  fs::create_directory_symlink(elsewhere, work_folder(temp.path(), 7));
  // The link's target was made by this user, so the refusal is about the link itself and not about
  // rights on the target.
  auto through_link = unpack_installer(kPackages, false, temp.path(), 7);
  ASSERT_FALSE(through_link);
  EXPECT_EQ(through_link.error().message, "Permission denied (os error 13)");
  EXPECT_TRUE(fs::is_empty(elsewhere));

  std::ofstream(work_folder(temp.path(), 8)) << "a file";
  EXPECT_FALSE(unpack_installer(kPackages, false, temp.path(), 8));

  // A link in the package's place inside our own folder is replaced, not followed.
  fs::create_directory(work_folder(temp.path(), 9));
  fs::create_symlink(victim, work_folder(temp.path(), 9) / package_file_name(false));
  auto replaced = unpack_installer(kPackages, false, temp.path(), 9);
  ASSERT_TRUE(replaced);
  EXPECT_FALSE(fs::is_symlink(*replaced));
  EXPECT_EQ(read(victim), "precious");

  // Giving a folder to another user takes root. For others the test stops here, after the cases
  // above have run.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make another user's folder";
  const fs::path theirs = work_folder(temp.path(), 10);
  fs::create_directory(theirs);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  // Root could write here whoever owns the folder, so plain file permissions can't be what makes
  // this fail.
  EXPECT_FALSE(unpack_installer(kPackages, false, temp.path(), 10));
  EXPECT_TRUE(fs::is_empty(theirs));
}

}  // namespace
}  // namespace vt::setup
