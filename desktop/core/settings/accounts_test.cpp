/*
 * Checks how a settings record and its account list are brought in step, how the active id is
 * published and read, and how default sync folders are named. The published id is process-wide and
 * outlives a single test, so the tests set it themselves or look at it from a separate process.
 * Most tests run a table of records or inputs against the expected result.
 */
#include "desktop/core/settings/accounts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "platform/known_folders_fake.h"

namespace vt::core {
namespace {

// Builds a record whose view differs from the entries the tests define themselves, so that a
// copied value shows where it came from.
Settings view(std::string active, std::vector<Account> accounts) {
  Settings s;
  s.server = "https://view.test";
  s.sync_folder = "/view";
  s.hidden_domains = {"v.test"};
  s.active = std::move(active);
  s.accounts = std::move(accounts);
  return s;
}

// The entry normalise_settings should build from view(): an empty name and the view's three
// values. with_id fills in the id.
const Account kFromView{"", "", "https://view.test", "/view", {"v.test"}};

Account with_id(Account account, std::string id) {
  account.id = std::move(id);
  return account;
}

TEST(NormaliseSettings, MakesTheActiveEntryExistAndPublishesIt) {
  const Account other{"other", "O", "https://o.test", "/o", {}};
  const Account stale{"default", "D", "https://stale.test", "/stale", {}};
  struct Case {
    const char* what;
    Settings record;
    std::string active;
    std::vector<Account> accounts;
  };
  // The bytes C2 A0 and E3 80 80 are the no-break and the ideographic space, which count as white
  // space. Ids are compared byte for byte: " work " is neither trimmed nor matched with "work",
  // and "Work" gets an entry of its own. An existing entry keeps its values even where the view
  // differs.
  const Case cases[] = {
      {"empty active", view("", {}), "default", {with_id(kFromView, "default")}},
      {"spaces only", view("   ", {other}), "default", {other, with_id(kFromView, "default")}},
      {"unicode white space", view("\t\xC2\xA0\xE3\x80\x80\n", {}), "default", {with_id(kFromView, "default")}},
      {"spaces around an id stay", view(" work ", {with_id(kFromView, "work")}), " work ",
       {with_id(kFromView, "work"), with_id(kFromView, " work ")}},
      {"entry exists, left as it is", view("default", {stale}), "default", {stale}},
      {"unknown id appended last", view("new", {other, stale}), "new",
       {other, stale, with_id(kFromView, "new")}},
      {"ids differ by case", view("Work", {with_id(kFromView, "work")}), "Work",
       {with_id(kFromView, "work"), with_id(kFromView, "Work")}},
      {"broken utf-8 is not blank", view("\xFF", {}), "\xFF", {with_id(kFromView, "\xFF")}},
  };
  // Each case is copied, because the call changes its record and the table is const.
  for (auto c : cases) {
    // A known id is published first, so the check below cannot pass on a value left by the
    // previous case.
    set_active_account("before");
    normalise_settings(c.record);
    EXPECT_EQ(c.record.active, c.active) << c.what;
    EXPECT_EQ(c.record.accounts, c.accounts) << c.what;
    EXPECT_EQ(active_account(), c.active) << c.what;
  }
}

TEST(StoreActiveAccount, CopiesTheViewIntoTheFirstEntryOnly) {
  const Account first{"a", "First", "https://old.test", "/old", {}};
  const Account twin{"a", "Twin", "https://twin.test", "/twin", {"t.test"}};
  const Account other{"b", "B", "https://b.test", "/b", {}};
  // Only the three view fields change; the id "a" and the name "First" stay.
  Account stored = first;
  stored.server = "https://view.test";
  stored.sync_folder = "/view";
  stored.hidden_domains = {"v.test"};
  struct Case {
    const char* what;
    Settings record;
    std::vector<Account> accounts;
  };
  // With two entries of the same id only the earlier one is written; the twin keeps its old
  // values.
  const Case cases[] = {
      {"first of two", view("a", {other, first, twin}), {other, stored, twin}},
      {"no entry: nothing changes", view("c", {other, first}), {other, first}},
      {"no accounts", view("a", {}), {}},
  };
  for (auto c : cases) {
    store_active_account(c.record);
    EXPECT_EQ(c.record.accounts, c.accounts) << c.what;
  }
}

TEST(ActiveAccount, FallsBackToDefaultWhileNothingIsPublished) {
  // Other tests of this binary publish ids: a process of its own shows the state at start.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In the threadsafe style the child runs the test binary afresh up to this statement, so no
  // other test has published an id there. The result comes back as the exit code, 0 for "default".
  EXPECT_EXIT(std::exit(active_account() == "default" ? 0 : 1), ::testing::ExitedWithCode(0), "");

  set_active_account("work");
  EXPECT_EQ(active_account(), "work");
  set_active_account("");
  EXPECT_EQ(active_account(), "default");
}

TEST(ActiveAccount, ReadersSeeWholeIds) {
  // Both ids have the same length and one repeated letter, so a read that mixed two writes would
  // match neither.
  const std::string a(64, 'a');
  const std::string b(64, 'b');
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) set_active_account(i % 2 ? a : b);
  });
  for (int i = 0; i < 2000; ++i) {
    auto seen = active_account();
    // "default" is allowed because the reader may run before the writer's first id is published.
    EXPECT_TRUE(seen == a || seen == b || seen == "default") << seen;
  }
  writer.join();
}

TEST(DefaultSyncFolder, NamesTheNthFolderInTheProfile) {
  struct Case {
    std::optional<std::filesystem::path> profile;
    std::uint64_t n;
    std::string expected;
  };
  // The number appears from 2 on, so 0 and 1 give the same folder. A trailing slash in the profile
  // does not double the separator. The stray byte FF becomes EF BF BD, which is U+FFFD in UTF-8,
  // while the valid letter before it stays.
  const Case cases[] = {
      {"/home/ann", 0, "/home/ann/Varnotek CDN"},
      {"/home/ann", 1, "/home/ann/Varnotek CDN"},
      {"/home/ann", 2, "/home/ann/Varnotek CDN 2"},
      {"/home/ann", 10, "/home/ann/Varnotek CDN 10"},
      {"/home/ann", UINT64_MAX, "/home/ann/Varnotek CDN 18446744073709551615"},
      {"/home/ann/", 1, "/home/ann/Varnotek CDN"},
      {"/home/\xD0\x90\xFF", 1, "/home/\xD0\x90\xEF\xBF\xBD/Varnotek CDN"},
      {std::nullopt, 1, "Varnotek CDN"},
      {std::nullopt, 3, "Varnotek CDN 3"},
  };
  for (const auto& c : cases) {
    platform::FakeKnownFolders folders(std::nullopt, c.profile);
    EXPECT_EQ(default_sync_folder(folders, c.n), c.expected) << c.n;
  }
}

}  // namespace
}  // namespace vt::core
