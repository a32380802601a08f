/*
 * Checks the conflict list on real files in a temporary folder, through the local cloud files
 * layer. One test stores three records that differ in which of their two files exist, lists them,
 * and then looks at the stored list again. The data folder, the active account and the records are
 * shared by the process, so the test sets them first and clears the records at both ends.
 */
#include "desktop/commands/conflict_commands/conflict_commands.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/testing/temp_folder.h"
#include "desktop/core/lib/launch/launch_state.h"
#include "desktop/core/settings/accounts.h"
#include "desktop/sync/local_changes/conflicts_file.h"
#include "platform/cloud_files/cloud_files.h"

namespace vt::commands {
namespace {

TEST(ConflictsList, ListsNewestFirstWithRelativeNamesAndForgetsRecordsWithoutACopy) {
  vt::testing::TempFolder temp("vt-conflicts-list");
  core::set_data_dir(temp.path() / "data");
  core::set_active_account("default");
  sync::forget_conflicts();
  const auto root = temp.path() / "Sync";
  const auto docs = root / "site" / "docs";
  std::filesystem::create_directories(docs);
  // What exists decides each outcome: "a" has the file and the copy, "b" has neither, "c" has only
  // the copy. The copy of "a" is 11 bytes long, the `mine_size` expected below.
  std::ofstream(docs / "a.txt") << "service";
  std::ofstream(docs / "a (c).txt") << "mine, 11 b.";
  std::ofstream(docs / "c (c).txt") << "x";
  std::uint64_t first = 0;
  sync::with_conflicts([&](sync::ConflictList& list) {
    first = sync::next_conflict_id(list);
    // Added oldest first, so the expected rows come in the opposite order: "c", then "a".
    list.push_back({first, docs / "a.txt", docs / "a (c).txt", "2025-03-01 14:05", false});
    list.push_back({first + 1, docs / "b.txt", docs / "b (c).txt", "2025-03-01 14:06", false});  // copy removed
    list.push_back({first + 2, docs / "c.txt", docs / "c (c).txt", "2025-03-01 14:07", false});  // file gone
  });
  auto layer = platform::make_local_cloud_files({temp.path() / "state"});

  const auto rows = conflicts_list(*layer, root);
  ASSERT_EQ(rows.size(), 2u);
  // Comparing the text fixes the order of the members as well as their values.
  EXPECT_EQ(rows[0].dump(), nlohmann::ordered_json({{"id", first + 2},
                                                   {"name", "site/docs/c.txt"},
                                                   {"copy_name", "site/docs/c (c).txt"},
                                                   {"time", "2025-03-01 14:07"},
                                                   {"gone", true},
                                                   {"path", (docs / "c.txt").string()},
                                                   {"copy", (docs / "c (c).txt").string()},
                                                   {"mine_size", 1}})
                                .dump());
  EXPECT_EQ(rows[1]["id"], first);
  EXPECT_EQ(rows[1]["gone"], false);
  EXPECT_EQ(rows[1]["mine_size"], 11);
  EXPECT_EQ(conflicts_list(*layer, std::nullopt)[1]["name"], (docs / "a.txt").string())
      << "without a sync folder the path stays whole";
  std::uint64_t left = 0;
  // Reads the stored list rather than the rows, to show that pruning took the record of "b" out of
  // it: three went in, two remain.
  sync::with_conflicts([&](sync::ConflictList& list) { left = list.size(); });
  EXPECT_EQ(left, 2u) << "the record without a copy is gone for good";
  sync::forget_conflicts();
}

}  // namespace
}  // namespace vt::commands
