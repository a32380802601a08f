/*
 * Checks the life of temporary folders on the real file system: creation, removal of awkward
 * content, and transfer by move. Inner scopes end a folder's life at a known point, while paths
 * copied outside them let the test look at the disk afterwards.
 */
#include "base/testing/temp_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace vt::testing {
namespace {

namespace fs = std::filesystem;

TEST(TempFolder, EachIsANewEmptyFolderNamedByItsPrefix) {
  TempFolder first("vt-temp-folder"), second("vt-temp-folder");
  ASSERT_TRUE(fs::is_directory(first.path()));
  ASSERT_TRUE(fs::is_directory(second.path()));
  EXPECT_NE(first.path(), second.path());
  EXPECT_EQ(first.path().parent_path(), fs::temp_directory_path());
  EXPECT_EQ(first.path().filename().string().rfind("vt-temp-folder-", 0), 0u);
  EXPECT_TRUE(fs::is_empty(first.path()));
}

// Removal restores rights on each entry before the iterator descends into it, which is how a
// directory with mode 0 can still be emptied. The link leads to a second folder, whose file must
// survive.
TEST(TempFolder, RemovesReadOnlyContentButNothingALinkPointsTo) {
  TempFolder outside("vt-temp-outside");
  std::ofstream(outside.path() / "kept") << "kept";
  fs::path made;
  {
    TempFolder folder("vt-temp-folder");
    made = folder.path();
    fs::create_directories(made / "locked" / "deep");
    std::ofstream(made / "locked" / "deep" / "file") << "x";
    fs::create_directory_symlink(outside.path(), made / "link");
    ::chmod((made / "locked" / "deep").c_str(), 0500);
    ::chmod((made / "locked").c_str(), 0);
  }
  EXPECT_FALSE(fs::exists(made));
  EXPECT_TRUE(fs::exists(outside.path() / "kept"));
  // The link's target keeps its own rights: only the test's own tree is opened up.
  EXPECT_EQ(fs::status(outside.path()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(TempFolder, AMoveHandsTheFolderOverAndRemovesItOnce) {
  fs::path made, replaced;
  {
    TempFolder target("vt-temp-folder");
    replaced = target.path();
    TempFolder source("vt-temp-folder");
    made = source.path();
    TempFolder moved(std::move(source));
    // An empty path is what stops the moved-from object's destructor from removing the folder.
    EXPECT_TRUE(source.path().empty());
    EXPECT_EQ(moved.path(), made);
    target = std::move(moved);
    // Move assignment removes the target's old folder before it takes over the new one.
    EXPECT_FALSE(fs::exists(replaced));
    EXPECT_EQ(target.path(), made);
    EXPECT_TRUE(fs::is_directory(made));
  }
  EXPECT_FALSE(fs::exists(made));
}

}  // namespace
}  // namespace vt::testing
