/*
 * Checks matching, consumption and expiry of the process-wide path sets. The self-change expiry is
 * tested with explicit moments and the queued deletions with a fake clock, so no test waits. As
 * the sets are shared by the whole process, each test ends with its own entries consumed, expired
 * or removed.
 */
#include "desktop/sync/paths/path_sets.h"

#include <gtest/gtest.h>

#include "base/fake_clock.h"

namespace vt::sync {
namespace {

TEST(OwnChanges, ATakeConsumesTheEntryMatchedComponentWise) {
  note_own_server_change("/Sync/site/img/a.png");
  note_own_server_change("/Sync/site/img/a.png");  // stays once
  EXPECT_FALSE(take_own_server_change("/Sync/site/img/A.png"));
  // Doubled separators, the "." part and the trailing separator vanish when the path is split, so
  // both spellings give one key.
  EXPECT_TRUE(take_own_server_change("/Sync//site/./img/a.png/"));
  EXPECT_FALSE(take_own_server_change("/Sync/site/img/a.png"));
}

TEST(SelfChanges, AMarkWhoseReportNeverCameNoLongerSwallowsALaterChange) {
  const SteadyTime start{std::chrono::hours(5)};
  mark_self_change_at("/Sync/site/old.png", start);
  // At an age of 59 seconds the mark still counts, and this test consumes it; hence the new mark
  // before the next check.
  EXPECT_TRUE(is_self_change_at("/Sync/site/old.png", start + std::chrono::seconds(59)));
  mark_self_change_at("/Sync/site/old.png", start);
  EXPECT_FALSE(is_self_change_at("/Sync/site/old.png", start + kSelfChangeLifetime))
      << "the user's own change a minute later is not the program's";
  // Marking again restarts the mark's time.
  mark_self_change_at("/Sync/site/again.png", start);
  // Without the restart the mark would be 100 seconds old at the check below and expired; with it
  // the age is 50.
  mark_self_change_at("/Sync/site/again.png", start + std::chrono::seconds(50));
  EXPECT_TRUE(is_self_change_at("/Sync/site/again.png", start + std::chrono::seconds(100)));
}

TEST(SelfChanges, TheTestConsumesTheMark) {
  mark_self_change("/Sync/site/b.png");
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
  // The whole path differs from the entry and the "under" test is case-sensitive, so neither rule
  // matches.
  EXPECT_FALSE(is_delete_queued("/Sync/site/docs/a.txt", clock));
  EXPECT_FALSE(is_delete_queued("/Sync/site/Docs2/a.txt", clock));

  clock.advance(std::chrono::seconds(29));
  EXPECT_TRUE(is_delete_queued("/Sync/site/Docs/a.txt", clock));
  mark_delete_queued("/Sync/site/Docs/", clock);  // the same path again: its time starts over
  clock.advance(std::chrono::seconds(29));
  EXPECT_TRUE(is_delete_queued("/Sync/site/Docs", clock));
  // The second marking was at 29 seconds and the clock now reads 59, an age of exactly 30, which
  // is already expired.
  clock.advance(std::chrono::seconds(1));
  EXPECT_FALSE(is_delete_queued("/Sync/site/Docs", clock));
  clock.advance(std::chrono::seconds(-40));  // the entry is gone, not only out of date
  EXPECT_FALSE(is_delete_queued("/Sync/site/Docs", clock));
}

TEST(Deleting, CoversWhileInFlightAndEndsWhenTheOwnerRemovesIt) {
  mark_deleting("/Sync/site/x", true);
  EXPECT_TRUE(is_deleting("/Sync/SITE/X"));
  EXPECT_TRUE(is_deleting("/Sync/site/x/y.png"));
  EXPECT_TRUE(is_deleting("/Sync/site/x"));  // testing removes nothing
  // Removing the folder's entry also ends the cover of everything below it, since y.png never had
  // an entry.
  mark_deleting("/Sync/site/x", false);
  EXPECT_FALSE(is_deleting("/Sync/site/x"));
}

}  // namespace
}  // namespace vt::sync
