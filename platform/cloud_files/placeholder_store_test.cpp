#include "platform/cloud_files/placeholder_store.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "base/testing/temp_folder.h"
#include "platform/cloud_files/cf_errors.h"

namespace vt::platform {
namespace {

class PlaceholderStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
  std::unique_ptr<PlaceholderStore> open() {
    auto store = PlaceholderStore::open(dir_.path() / "root");
    EXPECT_TRUE(store) << (store ? "" : store.error().message);
    return store ? std::move(*store) : nullptr;
  }
  static PlaceholderRecord record(const std::string& identity) {
    PlaceholderRecord r;
    r.identity = identity;
    r.in_sync = true;
    r.base_size = 42;
    r.base_inode = 7;
    return r;
  }
  vt::testing::TempFolder dir_{"vt-side-store"};
};

TEST_F(PlaceholderStoreTest, ChangesSurviveReopeningInOrder) {
  {
    auto store = open();
    ASSERT_TRUE(store->put("a", record("dir:a")));
    ASSERT_TRUE(store->put("a/x.txt", record(std::string("bin\0\xff", 5))));
    ASSERT_TRUE(store->put("a b", record("neighbour")));
    ASSERT_TRUE(store->put("c/old", record("replaced by the move")));
    ASSERT_TRUE(store->move_tree("a", "c"));
    ASSERT_TRUE(store->put("d", record("gone")));
    ASSERT_TRUE(store->erase_tree("d"));
  }
  auto store = open();
  EXPECT_EQ(store->keys_in_tree(""), (std::vector<std::string>{"a b", "c", "c/x.txt"}));
  ASSERT_TRUE(store->find("c/x.txt"));
  EXPECT_EQ(store->find("c/x.txt")->identity, std::string("bin\0\xff", 5));
  EXPECT_EQ(store->find("c")->identity, "dir:a");
  EXPECT_EQ(store->keys_in_tree("c"), (std::vector<std::string>{"c", "c/x.txt"}));
}

TEST_F(PlaceholderStoreTest, ATornLastLineIsDroppedAndACorruptSnapshotIsReported) {
  {
    auto store = open();
    ASSERT_TRUE(store->put("kept", record("1")));
  }
  {
    auto store = open();  // folds the first line into the snapshot
    ASSERT_TRUE(store->put("second", record("2")));
  }
  std::ofstream(dir_.path() / "root.journal", std::ios::app) << R"({"op":"put","key":"torn","rec":{"dir":fa)";
  {
    auto store = open();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->keys_in_tree(""), (std::vector<std::string>{"kept", "second"}));
  }
  std::ofstream(dir_.path() / "root.json", std::ios::trunc) << "{not json";
  auto broken = PlaceholderStore::open(dir_.path() / "root");
  ASSERT_FALSE(broken);
  EXPECT_EQ(hresult_of(broken.error()), hresult_from_win32(ERROR_CLOUD_FILE_METADATA_CORRUPT));
}

// The journal is folded into the snapshot when it grows long; the change whose line made it
// long must be in that snapshot, or a record written just before a mark is lost on the disk
// while the running layer still shows it.
TEST_F(PlaceholderStoreTest, TheChangeThatFoldsTheJournalIsKept) {
  const auto journal = dir_.path() / "root.journal";
  struct Case {
    const char* what;
    std::function<Status(PlaceholderStore&, std::uint64_t)> change;
    std::function<bool(const PlaceholderStore&, std::uint64_t)> kept;
  };
  const Case cases[] = {
      {"put",
       [](PlaceholderStore& store, std::uint64_t n) {
         PlaceholderRecord r = record("f");
         r.content_version = n;
         return store.put("file", r);
       },
       [](const PlaceholderStore& store, std::uint64_t n) {
         return store.find("file") && store.find("file")->content_version == n;
       }},
      {"erase",
       [](PlaceholderStore& store, std::uint64_t n) {
         return n % 2 ? store.put("file", record("f")) : store.erase_tree("file");
       },
       [](const PlaceholderStore& store, std::uint64_t n) { return (store.find("file") != nullptr) == (n % 2 == 1); }},
      {"move",
       [](PlaceholderStore& store, std::uint64_t n) {
         return n % 2 ? store.move_tree("left", "right") : store.move_tree("right", "left");
       },
       [](const PlaceholderStore& store, std::uint64_t n) {
         return store.find(n % 2 ? "right" : "left") != nullptr;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir_.path());
    std::filesystem::create_directories(dir_.path());
    std::uint64_t folded_at = 0;
    {
      auto store = open();
      ASSERT_TRUE(store->put("left", record("moved")));
      for (std::uint64_t n = 1; n < 20'000 && !folded_at; ++n) {
        const auto before = std::filesystem::file_size(journal);
        ASSERT_TRUE(c.change(*store, n));
        if (std::filesystem::file_size(journal) < before) folded_at = n;
      }
      ASSERT_NE(folded_at, 0u) << "the journal was never folded";
      EXPECT_TRUE(c.kept(*store, folded_at));
    }
    auto reopened = open();
    EXPECT_TRUE(c.kept(*reopened, folded_at));
  }
}

}  // namespace
}  // namespace vt::platform
