/*
 * Checks the remembered looks with made-up stat results, so no real files or mount are needed. One
 * test changes a single property of a remembered file at a time; the other covers replacing a look
 * and the limit on files.
 */
#include "platform/cloud_files/fuse_kept_pages.h"

#include <gtest/gtest.h>

namespace vt::platform::fuse_front {
namespace {

// Always a regular file on device 7; ctime_ns alone moves the change time by less than a second.
struct stat file_look(ino_t inode, off_t size, time_t mtime, time_t ctime, long ctime_ns = 0) {
  struct stat st {};
  st.st_mode = S_IFREG | 0644;
  st.st_dev = 7;
  st.st_ino = inode;
  st.st_size = size;
  st.st_mtim = {mtime, 0};
  st.st_ctim = {ctime, ctime_ns};
  return st;
}

TEST(KeptPagesTest, PagesAreKeptOnlyWhileTheBackingFileLooksAsItDidAtTheClose) {
  const struct stat closed = file_look(10, 4096, 1000, 2000);
  struct Case {
    const char* what;
    struct stat now;
    bool kept;
  };
  struct stat other_device = closed;
  other_device.st_dev = 8;
  struct stat folder = closed;
  folder.st_mode = S_IFDIR | 0755;
  const Case cases[] = {
      {"unchanged", closed, true},
      {"new size", file_look(10, 4097, 1000, 2000), false},
      {"new modification time", file_look(10, 4096, 1001, 2000), false},
      // A new version of the same size put in place with the old time set back.
      {"new change time only", file_look(10, 4096, 1000, 2000, 1), false},
      {"another file in its place", file_look(11, 4096, 1000, 2000), false},
      {"another file system", other_device, false},
      {"no regular file", folder, false},
  };
  // A fresh object for each case, so that no look carries over from the one before.
  for (const auto& c : cases) {
    KeptPages kept;
    kept.remember(closed);
    EXPECT_EQ(kept.still_valid(c.now), c.kept) << c.what;
  }
  KeptPages never_closed;
  EXPECT_FALSE(never_closed.still_valid(closed)) << "a file never read through the mount";
}

TEST(KeptPagesTest, ALaterCloseReplacesTheLookAndOnlySoManyFilesAreRemembered) {
  KeptPages kept(2);
  kept.remember(file_look(1, 10, 1, 1));
  // The same inode again: the look is replaced and one of the two places stays free for file 2.
  kept.remember(file_look(1, 20, 2, 2));
  EXPECT_FALSE(kept.still_valid(file_look(1, 10, 1, 1)));
  EXPECT_TRUE(kept.still_valid(file_look(1, 20, 2, 2)));

  kept.remember(file_look(2, 10, 1, 1));
  kept.remember(file_look(3, 10, 1, 1));
  EXPECT_TRUE(kept.still_valid(file_look(3, 10, 1, 1))) << "the newest is always remembered";
  // Files 1 and 2 fill both places, so file 3 pushes one out. Which one depends on the map's
  // order, so only the sum is checked.
  const int older_kept = int(kept.still_valid(file_look(1, 20, 2, 2))) + int(kept.still_valid(file_look(2, 10, 1, 1)));
  EXPECT_EQ(older_kept, 1) << "one of the two older files made room";
}

}  // namespace
}  // namespace vt::platform::fuse_front
