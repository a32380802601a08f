/*
 * Drives the side store through its public calls and through the two files it leaves in a
 * temporary folder. The usual path is to open a store, change it in an inner scope, let the end of
 * that scope destroy it, and open a second store over the same folder, so that what is compared
 * was read from the disk and not from the first store's memory. Some tests also write the snapshot
 * or the journal by hand, to give the store a torn line, a broken snapshot or an older form. The
 * fold and disk-full tests watch the journal's size to learn what an append did.
 */
#include "platform/cloud_files/placeholder_store.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>

#include "base/testing/temp_folder.h"
#include "platform/cloud_files/cf_errors.h"

namespace vt::platform {
namespace {

class PlaceholderStoreTest : public ::testing::Test {
 protected:
  // With an empty folder path, `dir_.path() / "root"` would be the relative path "root", and the
  // store would be written into the working directory.
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
  // Records an open error as a test failure with its message and returns null, so a test that
  // expects trouble opening checks the pointer before using it.
  std::unique_ptr<PlaceholderStore> open() {
    auto store = PlaceholderStore::open(dir_.path() / "root");
    EXPECT_TRUE(store) << (store ? "" : store.error().message);
    return store ? std::move(*store) : nullptr;
  }
  // The fields not set here keep their defaults (mode 0644, content version 1). The inode is set
  // because 0 would mean that the layer has not seen the file yet.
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
    // The length is given because the identity holds a NUL byte: built from the literal alone, the
    // string would end after "bin". The 0xff byte also rules out storing it as plain UTF-8 text.
    ASSERT_TRUE(store->put("a/x.txt", record(std::string("bin\0\xff", 5))));
    // A space sorts before "/", so this key lies between "a" and "a/x.txt". Moving the tree "a"
    // must step over it and go on to the keys behind it.
    ASSERT_TRUE(store->put("a b", record("neighbour")));
    // Lies below the target of the move. It must be gone afterwards, since the moved tree replaces
    // what was at "c" instead of merging with it.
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
  // Stands for a crash in the middle of an append: the line stops inside the word "false" and has
  // no newline.
  std::ofstream(dir_.path() / "root.journal", std::ios::app) << R"({"op":"put","key":"torn","rec":{"dir":fa)";
  {
    auto store = open();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->keys_in_tree(""), (std::vector<std::string>{"kept", "second"}));
  }
  // Unlike a torn journal line, a snapshot that cannot be parsed must fail the open. Starting
  // empty instead would silently forget the records of the whole root.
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
  // `change` makes the n-th change, counted from 1, and `kept` tells whether a store shows the
  // state that change n must leave behind.
  struct Case {
    const char* what;
    std::function<Status(PlaceholderStore&, std::uint64_t)> change;
    std::function<bool(const PlaceholderStore&, std::uint64_t)> kept;
  };
  const Case cases[] = {
      {"put",
       [](PlaceholderStore& store, std::uint64_t n) {
         PlaceholderRecord r = record("f");
         // The version equals n, so a store that lost the last put shows n - 1 and is told apart.
         r.content_version = n;
         return store.put("file", r);
       },
       [](const PlaceholderStore& store, std::uint64_t n) {
         return store.find("file") && store.find("file")->content_version == n;
       }},
      {"erase",
       [](PlaceholderStore& store, std::uint64_t n) {
         // Odd numbers put and even ones erase, so the parity of n alone says whether the file
         // must exist after change n.
         return n % 2 ? store.put("file", record("f")) : store.erase_tree("file");
       },
       [](const PlaceholderStore& store, std::uint64_t n) { return store.find("file").has_value() == (n % 2 == 1); }},
      {"move",
       [](PlaceholderStore& store, std::uint64_t n) {
         // The record starts at "left", so change 1 moves it to "right", change 2 moves it back,
         // and so on.
         return n % 2 ? store.move_tree("left", "right") : store.move_tree("right", "left");
       },
       [](const PlaceholderStore& store, std::uint64_t n) {
         return store.find(n % 2 ? "right" : "left").has_value();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts without a snapshot or journal, so neither records nor journal lines of the
    // case before count towards its fold.
    std::filesystem::remove_all(dir_.path());
    std::filesystem::create_directories(dir_.path());
    std::uint64_t folded_at = 0;
    {
      auto store = open();
      ASSERT_TRUE(store->put("left", record("moved")));
      // The bound only ends the loop when no fold happens; the assertion below then reports it.
      for (std::uint64_t n = 1; n < 20'000 && !folded_at; ++n) {
        const auto before = std::filesystem::file_size(journal);
        ASSERT_TRUE(c.change(*store, n));
        // Appends only make the journal longer, so a smaller file after a change means that this
        // very change folded it. The loop stops there, because a further change would hide a loss:
        // its own line would restore the expected state on reopening.
        if (std::filesystem::file_size(journal) < before) folded_at = n;
      }
      ASSERT_NE(folded_at, 0u) << "the journal was never folded";
      EXPECT_TRUE(c.kept(*store, folded_at));
    }
    auto reopened = open();
    EXPECT_TRUE(c.kept(*reopened, folded_at));
  }
}

// A batch reaches the journal whole: reopened, the store has every record of it, with every
// field as it was put.
TEST_F(PlaceholderStoreTest, EveryRecordOfABatchSurvivesReopening) {
  std::vector<std::pair<std::string, PlaceholderRecord>> batch;
  for (int i = 0; i < 300; ++i) {
    PlaceholderRecord r = record("{\"i\":" + std::to_string(i) + "}");
    r.base_etag = "etag-" + std::to_string(i);
    r.content_version = 3 + static_cast<std::uint64_t>(i);
    r.pin_state = CF_PIN_STATE_PINNED;
    // A digest is raw bytes too; this one begins with a NUL and needs its length given.
    r.racy_digest = std::string("\0\x01\x02", 3);
    r.base_mtime_ns = -5;
    r.last_used = 1234567890123;
    // Mode 0 must come back as 0 and not as the default 0644 that stands in for an absent mode.
    r.mode = 0;
    r.service_copy_differs = i % 2 == 0;
    batch.emplace_back("folder " + std::to_string(i % 3) + "/file-" + std::to_string(i), r);
  }
  {
    auto store = open();
    ASSERT_TRUE(store->put_all(batch));
    EXPECT_EQ(store->size(), batch.size());
  }
  auto store = open();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->size(), batch.size());
  for (const auto& [key, r] : batch) {
    auto found = store->find(key);
    ASSERT_TRUE(found) << key;
    // Compares whole records, so a field added to the struct but not to the stored form shows up
    // here once the batch gives it a value other than its default.
    EXPECT_EQ(*found, r) << key;
  }
  // The remainder of i by 3 spreads 300 files over three folders, 100 in each. The folder has no
  // record of its own, so it adds nothing to the count.
  EXPECT_EQ(store->keys_in_tree("folder 1").size(), 100u);
}

// Records are packed against the first identity of their folder: removing that record, putting
// others, replacing one and moving the folder leaves every identity and etag as it was put.
TEST_F(PlaceholderStoreTest, IdentitiesAndEtagsSurviveEveryChangeOfTheirFolder) {
  auto with = [&](std::string identity, std::string etag) {
    PlaceholderRecord r = record(std::move(identity));
    r.base_etag = std::move(etag);
    return r;
  };
  // The etags cover the packing of hexadecimal digits: lower-case digits, upper-case ones whose
  // case must survive, and "0g", which has an even length but is no hexadecimal number. The
  // identity of "e" shares only its first 11 characters with the folder's first identity and then
  // ends differently.
  const std::vector<std::pair<std::string, PlaceholderRecord>> expected = {
      {"to/f/b", with(R"({"d":"site","f":"img","s":"b.png","i":2})", "0123456789abcdef")},
      {"to/f/c", with(R"({"d":"site","f":"img","s":"c.png","i":3})", "ABCDEF")},
      {"to/f/d", with("", "")},
      {"to/f/e", with(R"({"d":"site"})", "0g")},
  };
  auto check = [&](PlaceholderStore& store) {
    EXPECT_EQ(store.size(), expected.size());
    for (const auto& [key, r] : expected) {
      auto found = store.find(key);
      ASSERT_TRUE(found) << key;
      EXPECT_EQ(*found, r) << key;
    }
  };
  {
    auto store = open();
    ASSERT_TRUE(store->put("from/f/a", with(R"({"d":"site","f":"img","s":"a.png","i":1})", "ff")));
    ASSERT_TRUE(store->put("from/f/b", with(R"({"d":"site","f":"img","s":"b.png","i":2})", "00")));
    // Erases the record whose identity the folder's others are packed against; "b" must still
    // unpack to its full identity.
    ASSERT_TRUE(store->erase_tree("from/f/a"));
    ASSERT_TRUE(store->put("from/f/c", expected[1].second));
    ASSERT_TRUE(store->put("from/f/d", expected[2].second));
    ASSERT_TRUE(store->put("from/f/e", expected[3].second));
    ASSERT_TRUE(store->put("from/f/b", expected[0].second));
    ASSERT_TRUE(store->move_tree("from", "to"));
    // Checked before reopening as well, because reopening packs the records anew from their full
    // texts and would hide a fault in the moved ones.
    check(*store);
  }
  auto store = open();
  ASSERT_TRUE(store);
  check(*store);
}

// Names are bytes: a key that is no valid UTF-8 is stored and found again like any other.
TEST_F(PlaceholderStoreTest, KeysThatAreNoUtf8SurviveReopening) {
  // 0xff never occurs in UTF-8, and 0xc3 opens a two-byte sequence that "m" does not complete.
  const std::string odd = "dir\xff/na\xc3me";
  {
    auto store = open();
    ASSERT_TRUE(store->put(odd, record("odd")));
    ASSERT_TRUE(store->put("dir\xff/kept", record("kept")));
    // The folder has no record itself; the move must find its contents by their prefix alone.
    ASSERT_TRUE(store->move_tree("dir\xff", "moved\xfe"));
  }
  auto store = open();
  EXPECT_EQ(store->keys_in_tree(""), (std::vector<std::string>{"moved\xfe/kept", "moved\xfe/na\xc3me"}));
}

// Stores written in the older single-object form open with every record.
TEST_F(PlaceholderStoreTest, TheOlderSnapshotFormOpens) {
  // In this form identities are hexadecimal text ("6964" is "id") and modes are decimal (493 is
  // 0755). The record "a/x" leaves out several fields, among them mode and version, which must
  // then take their defaults.
  std::ofstream(dir_.path() / "root.json")
      << R"({"items":{"a":{"attributes":0,"blocks":0,"created":5,"ctime_ns":0,"differs":false,"dir":true,)"
      << R"("etag":"","hydrated":true,"identity":"6469723a61","in_sync":true,"inode":9,"mode":493,"mtime_ns":1,)"
      << R"("pin":0,"size":0,"version":1},"a/x":{"attributes":0,"created":0,"dir":false,"etag":"e1",)"
      << R"("hydrated":false,"identity":"6964","in_sync":true,"inode":10,"mtime_ns":2,"pin":1,"size":42}}})";
  // A journal line from the same time, also short of the newer fields, is replayed over the old
  // snapshot.
  std::ofstream(dir_.path() / "root.journal")
      << R"({"op":"put","key":"b","rec":{"dir":false,"identity":"","in_sync":false,"pin":0,"hydrated":true,)"
      << R"("attributes":0,"created":0,"size":0,"mtime_ns":0,"inode":0}})" << "\n";
  auto store = open();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->keys_in_tree(""), (std::vector<std::string>{"a", "a/x", "b"}));
  ASSERT_TRUE(store->find("a/x"));
  EXPECT_EQ(store->find("a/x")->identity, "id");
  EXPECT_EQ(store->find("a/x")->base_etag, "e1");
  EXPECT_EQ(store->find("a/x")->pin_state, CF_PIN_STATE_PINNED);
  EXPECT_EQ(store->find("a/x")->mode, 0644u);  // absent: the default
  EXPECT_EQ(store->find("a")->identity, "dir:a");
  EXPECT_EQ(store->find("a")->mode, 0755u);
}

// A batch whose write stops part-way (the disk full) is absent as a whole, in memory and after
// reopening, and the journal goes on: what is put afterwards is not lost behind a torn line.
TEST_F(PlaceholderStoreTest, ABatchCutShortByTheDiskLeavesNoTraceAndLaterChangesSurvive) {
  {
    auto store = open();
    ASSERT_TRUE(store->put("before", record("before")));
    std::vector<std::pair<std::string, PlaceholderRecord>> batch;
    for (int i = 0; i < 200; ++i) batch.emplace_back("batch/file-" + std::to_string(i), record(std::string(200, 'x')));

    // The journal may grow by a few hundred bytes more: the batch's write stops in its middle.
    const auto journal_size = std::filesystem::file_size(dir_.path() / "root.journal");
    struct rlimit old_limit;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // A write past the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails with an error, as it would on a full disk.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = old_limit;
    // Only the soft limit is lowered; the hard limit stays, so the process may raise the soft one
    // again without privileges.
    limit.rlim_cur = journal_size + 700;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    // The result is kept and asserted only after the limit is lifted, since the limit holds for
    // every file this process writes.
    Status cut = store->put_all(batch);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old_limit), 0);
    std::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(cut);
    // The exact old size shows that the part already written was cut off again, not merely
    // ignored.
    EXPECT_EQ(std::filesystem::file_size(dir_.path() / "root.journal"), journal_size);
    EXPECT_EQ(store->keys_in_tree(""), (std::vector<std::string>{"before"}));
    ASSERT_TRUE(store->put("after", record("after")));
  }
  auto store = open();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->keys_in_tree(""), (std::vector<std::string>{"after", "before"}));
}

}  // namespace
}  // namespace vt::platform
