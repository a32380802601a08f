/*
 * Checks how the process-wide path sets match a path and when they let an entry go: on a take, on
 * a test, by age, or when the owner removes it. The sets outlive a test, so each test uses a path
 * of its own and leaves no entry behind. The queued deletions run on a fake clock, the self-change
 * marks on the system clock.
 */
#include "desktop/sync/path_sets.h"

#include <gtest/gtest.h>

#include "base/fake_clock.h"

namespace vt::sync {
namespace {

TEST(OwnChanges, ATakeConsumesTheEntryMatchedComponentWise) {
  note_own_server_change("/Sync/site/img/a.png");
  note_own_server_change("/Sync/site/img/a.png");  // stays once
  EXPECT_FALSE(take_own_server_change("/Sync/site/img/A.png"));
  EXPECT_TRUE(take_own_server_change("/Sync//site/./img/a.png/"));
  // One take emptied the path, so the second note had not added a second entry.
  EXPECT_FALSE(take_own_server_change("/Sync/site/img/a.png"));
}

TEST(SelfChanges, TheTestConsumesTheMark) {
  mark_self_change("/Sync/site/b.png");
  // A miss on letter case leaves the mark in place for the exact path tested next.
  EXPECT_FALSE(is_self_change("/Sync/site/B.png"));
  EXPECT_TRUE(is_self_change("/Sync/site/b.png"));
  EXPECT_FALSE(is_self_change("/Sync/site/b.png"));
}

TEST(QueuedDeletes, CoverAPathInAnyCaseAndWhatLiesBelowForThirtySeconds) {
  FakeClock clock;
  mark_delete_queued("/Sync/site/Docs", clock);
  EXPECT_TRUE(is_delete_queued("/Sync/site/Docs", clock));
  EXPECT_TRUE(is_delete_queued("/sync/SITE/docs", clock));          // itself in any letter case
  EXPECT_TRUE(is_delete_queued("/Sync/site/Docs/a/b.txt", clock));  // below it in the same case
  EXPECT_FALSE(is_delete_queued("/Sync/site/docs/a.txt", clock));
  EXPECT_FALSE(is_delete_queued("/Sync/site/Docs2/a.txt", clock));

  clock.advance(std::chrono::seconds(29));
  EXPECT_TRUE(is_delete_queued("/Sync/site/Docs/a.txt", clock));
  mark_delete_queued("/Sync/site/Docs/", clock);  // the same path again: its time starts over
  clock.advance(std::chrono::seconds(29));
  EXPECT_TRUE(is_delete_queued("/Sync/site/Docs", clock));
  clock.advance(std::chrono::seconds(1));
  EXPECT_FALSE(is_delete_queued("/Sync/site/Docs", clock));
  // The clock now stands 19 seconds after the first marking and 10 before the second; an entry
  // still stored would count again.
  clock.advance(std::chrono::seconds(-40));  // the entry is gone, not only out of date
  EXPECT_FALSE(is_delete_queued("/Sync/site/Docs", clock));
}

TEST(Deleting, CoversWhileInFlightAndEndsWhenTheOwnerRemovesIt) {
  mark_deleting("/Sync/site/x", true);
  EXPECT_TRUE(is_deleting("/Sync/SITE/X"));
  EXPECT_TRUE(is_deleting("/Sync/site/x/y.png"));
  EXPECT_TRUE(is_deleting("/Sync/site/x"));  // testing removes nothing
  mark_deleting("/Sync/site/x", false);
  EXPECT_FALSE(is_deleting("/Sync/site/x"));
}

}  // namespace
}  // namespace vt::sync
