// A folder's stamp: what lets a walk keep a folder's listing instead of listing it again. Every
// change a listing would show must change the stamp, whoever makes it and by whichever way.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "platform/cloud_files/test_provider.h"

namespace vt::platform::testing {
namespace {

using FolderStampTest = CloudFilesTest;

std::optional<FolderStamp> stamp_of(LocalCloudFiles& layer, const std::filesystem::path& folder) {
  return layer.folder_stamp(folder);
}

TEST_F(FolderStampTest, EveryChangeToAFoldersItemsChangesItsStampAndOnlyThatFoldersStamp) {
  ASSERT_TRUE(layer_->register_sync_root(root_info()));
  const auto a = root_ / "a";
  const auto b = root_ / "b";
  const auto sub = a / "sub";
  std::filesystem::create_directories(sub);
  std::filesystem::create_directories(b);
  std::ofstream(a / "synced.txt") << "in step";
  ASSERT_TRUE(layer_->convert_to_placeholder(a / "synced.txt", std::string("s"), CF_CONVERT_FLAG_MARK_IN_SYNC));
  std::ofstream(a / "plain.txt") << "mine";
  create_file(a, "cloud.bin", 4096);
  std::ofstream(sub / "deep.txt") << "below";
  ASSERT_TRUE(layer_->list_placeholders(a));

  // Opened before any stamp is taken, as by a program that was working in the folder before
  // the client started.
  const int early = ::open((a / "plain.txt").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(early, 0);

  struct Case {
    const char* what;
    std::function<void()> act;
    bool a_changes, b_changes, root_changes, sub_changes;
  };
  const Case cases[] = {
      {"a listing and a read",
       [&] {
         ASSERT_TRUE(layer_->list_placeholders(a));
         std::ifstream in(a / "plain.txt");
         std::string text;
         in >> text;
       },
       false, false, false, false},
      {"a write through a descriptor opened earlier", [&] { ASSERT_EQ(::write(early, "!", 1), 1); }, true, false, false,
       false},
      {"a write through the layer", [&] { ASSERT_TRUE(layer_->write_file(a / "synced.txt", 0, "I")); }, true, false,
       false, false},
      {"the record marked in sync", [&] {
         ASSERT_TRUE(layer_->set_in_sync_state(a / "synced.txt", CF_IN_SYNC_STATE_IN_SYNC, CF_SET_IN_SYNC_FLAG_NONE));
       }, true, false, false, false},
      {"the record marked not in sync", [&] {
         ASSERT_TRUE(layer_->set_in_sync_state(a / "synced.txt", CF_IN_SYNC_STATE_NOT_IN_SYNC, CF_SET_IN_SYNC_FLAG_NONE));
       }, true, false, false, false},
      {"the file kept on this device", [&] {
         ASSERT_TRUE(layer_->set_pin_state(a / "synced.txt", CF_PIN_STATE_PINNED, CF_SET_PIN_FLAG_NONE));
       }, true, false, false, false},
      {"a permission change", [&] { ASSERT_EQ(::chmod((a / "plain.txt").c_str(), 0600), 0); }, true, false, false,
       false},
      {"a new file", [&] { std::ofstream(a / "new.txt") << "new"; }, true, false, false, false},
      {"a delete", [&] { ASSERT_EQ(::unlink((a / "new.txt").c_str()), 0); }, true, false, false, false},
      {"a rename in the folder",
       [&] { ASSERT_EQ(::rename((a / "plain.txt").c_str(), (a / "renamed.txt").c_str()), 0); }, true, false, false,
       false},
      {"a move to another folder",
       [&] { ASSERT_EQ(::rename((a / "renamed.txt").c_str(), (b / "renamed.txt").c_str()), 0); }, true, true, false,
       false},
      {"a write in a subfolder", [&] { std::ofstream(sub / "deep.txt", std::ios::app) << "!"; }, false, false, false,
       true},
      // The folders below a renamed folder lie elsewhere now, which no watch of theirs sees.
      {"a folder renamed", [&] { ASSERT_EQ(::rename(b.c_str(), (root_ / "c").c_str()), 0); }, true, true, true, true},
  };
  for (const auto& c : cases) {
    const auto a_before = stamp_of(*layer_, a);
    const auto b_before = stamp_of(*layer_, b);
    const auto root_before = stamp_of(*layer_, root_);
    const auto sub_before = stamp_of(*layer_, sub);
    ASSERT_TRUE(a_before && b_before && root_before && sub_before) << c.what;
    const auto tree_before = layer_->tree_stamp(root_);
    ASSERT_TRUE(tree_before) << c.what;
    c.act();
    // The tree's stamp moves with any folder's, and only then, so that an idle walk can skip
    // itself whole.
    EXPECT_EQ(layer_->tree_stamp(root_) != tree_before, c.a_changes || c.b_changes || c.root_changes || c.sub_changes)
        << c.what;
    EXPECT_EQ(stamp_of(*layer_, a) != a_before, c.a_changes) << c.what;
    EXPECT_EQ(stamp_of(*layer_, b) != b_before, c.b_changes) << c.what;
    EXPECT_EQ(stamp_of(*layer_, root_) != root_before, c.root_changes) << c.what;
    EXPECT_EQ(stamp_of(*layer_, sub) != sub_before, c.sub_changes) << c.what;
  }
  ::close(early);
}

// A path whose folder went and came back holds another folder: its stamp is another one.
TEST_F(FolderStampTest, AFolderMadeAnewAtTheSamePathHasAnotherStamp) {
  ASSERT_TRUE(layer_->register_sync_root(root_info()));
  const auto a = root_ / "a";
  std::filesystem::create_directories(a);
  const auto first = stamp_of(*layer_, a);
  ASSERT_TRUE(first);
  std::filesystem::remove(a);
  EXPECT_FALSE(stamp_of(*layer_, a)) << "a folder that is gone has no stamp";
  std::filesystem::create_directories(a);
  const auto again = stamp_of(*layer_, a);
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *first);
}

TEST_F(FolderStampTest, AFolderOutsideEverySyncRootHasNoStamp) {
  ASSERT_TRUE(layer_->register_sync_root(root_info()));
  std::filesystem::create_directories(temp_.path() / "elsewhere");
  EXPECT_FALSE(layer_->tree_stamp(root_)) << "no folder watched yet: no change would be seen";
  EXPECT_FALSE(stamp_of(*layer_, temp_.path() / "elsewhere"));
  EXPECT_TRUE(stamp_of(*layer_, root_));
  EXPECT_TRUE(layer_->tree_stamp(root_));
  EXPECT_FALSE(layer_->tree_stamp(temp_.path() / "elsewhere"));
}

}  // namespace
}  // namespace vt::platform::testing
