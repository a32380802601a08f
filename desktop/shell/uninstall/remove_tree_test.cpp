#include "desktop/shell/uninstall/remove_tree.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <fstream>

#include "base/testing/temp_folder.h"

namespace vt::shell {
namespace {

namespace fs = std::filesystem;
using vt::testing::TempFolder;

void put_file(const fs::path& path, const std::string& text = "x") {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// Links inside lead out of the folder: each goes as a link, and what it points at stays.
TEST(RemoveTree, LinksGoAsLinksAndTheirTargetsStay) {
  TempFolder temp;
  const fs::path outside = temp.path() / "outside";
  put_file(outside / "keep.txt");
  const fs::path sync = temp.path() / "Sync";
  put_file(sync / "a" / "b" / "file.txt");
  put_file(sync / ".hidden");
  fs::create_directory_symlink(outside, sync / "a" / "to-outside");
  fs::create_symlink(outside / "keep.txt", sync / "link-to-file");
  fs::create_hard_link(outside / "keep.txt", sync / "hard-link");

  ASSERT_TRUE(remove_tree(sync));
  EXPECT_FALSE(fs::exists(fs::symlink_status(sync)));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  EXPECT_EQ(fs::hard_link_count(outside / "keep.txt"), 1u);
}

// A sync folder that is itself a link: the link goes, the folder it names keeps everything.
TEST(RemoveTree, AFolderThatIsALinkLosesOnlyTheLink) {
  TempFolder temp;
  put_file(temp.path() / "real" / "file.txt");
  fs::create_directory_symlink(temp.path() / "real", temp.path() / "Sync");
  ASSERT_TRUE(remove_tree(temp.path() / "Sync"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp.path() / "Sync")));
  EXPECT_TRUE(fs::exists(temp.path() / "real" / "file.txt"));
}

TEST(RemoveTree, AMissingPathIsDoneAndAFileGoesAlone) {
  TempFolder temp;
  EXPECT_TRUE(remove_tree(temp.path() / "none"));
  put_file(temp.path() / "file");
  EXPECT_TRUE(remove_tree(temp.path() / "file"));
  EXPECT_FALSE(fs::exists(temp.path() / "file"));
}

// A file system mounted inside (here a tmpfs; the test needs the right to mount) is not entered:
// its files stay, and so do the folders above it, and the removal reports that it stayed.
TEST(RemoveTree, AMountInsideIsNotEntered) {
  TempFolder temp;
  const fs::path sync = temp.path() / "Sync";
  const fs::path disk = sync / "sub" / "disk";
  fs::create_directories(disk);
  put_file(sync / "plain.txt");
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount here";
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk};
  put_file(disk / "on-the-disk.txt");

  EXPECT_FALSE(remove_tree(sync));
  EXPECT_TRUE(fs::exists(disk / "on-the-disk.txt"));
  EXPECT_FALSE(fs::exists(sync / "plain.txt"));

  // A folder that is itself a mount point is left whole.
  EXPECT_FALSE(remove_tree(disk));
  EXPECT_TRUE(fs::exists(disk / "on-the-disk.txt"));
}

}  // namespace
}  // namespace vt::shell
