/*
 * Runs the conflict handling on a local cloud-files layer in a temporary folder, with a fixed
 * clock and computer name so that copy names and log lines can be compared word for word. The
 * fixture's tests start from edited_file, which leaves a file in sync and then edited, and pass it
 * with a service record, or none, to handle_edit_conflict or restore_set_aside_edit. They then
 * look at the folder, the placeholder, the conflict records, the file index and the log. Those
 * last three and LOCAL_EDITS are shared by the whole process, so SetUp resets them before each
 * test.
 */
#include "desktop/sync/local_changes/edit_conflict.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>

#include "base/fake_clock.h"
#include "desktop/core/lib/launch/launch_state.h"
#include "desktop/core/log/log.h"
#include "desktop/core/log/notify.h"
#include "desktop/core/settings/accounts.h"
#include "desktop/sync/engine_parts/relay_cloud_files_testing.h"
#include "desktop/sync/local_changes/conflicts_file.h"
#include "desktop/sync/local_changes/content_match.h"
#include "desktop/sync/paths/path_sets.h"
#include "desktop/sync/tables/engine_flags.h"
#include "desktop/sync/tables/file_index.h"
#include "desktop/sync/tables/identity.h"
#include "platform/cloud_files/test_provider.h"
#include "platform/cloud_files/user_hooks.h"

namespace vt::sync {
namespace {

using namespace platform;

struct Notices {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> shown;
};
// Static because TearDown does not take the notifier out again: its lambda may still be installed
// after the fixture is gone and so must not point into it. The list therefore may hold notices of
// earlier tests.
Notices& notices() {
  static Notices n;
  return n;
}

WallTime local_time(int year, int month, int day, int hour, int minute) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  // Lets mktime work out daylight saving itself. It reads the fields in the process's time zone,
  // the same one localtime_r uses when the copy's stamp is made, so 14:05 here comes out as
  // "14-05" there.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

TEST(ConflictCopyName, FollowsTheStemWordComputerStampCounterPattern) {
  struct Case {
    const char* file;
    const char* computer;
    unsigned n;
    const char* expected;
  };
  // Only the last dot splits, so "archive.tar.gz" gets its brackets before ".gz", while the
  // leading dot of ".gitignore" starts no extension. The counter shows from 2 on. In the last case
  // "?" and the control character each become a dash, hence the two at the end.
  const Case cases[] = {
      {"Отчёт.docx", "OFFICE-PC", 1, "Отчёт (конфликт OFFICE-PC 2025-03-01 14-05).docx"},
      {"Отчёт.docx", "OFFICE-PC", 2, "Отчёт (конфликт OFFICE-PC 2025-03-01 14-05 2).docx"},
      {"archive.tar.gz", "PC", 3, "archive.tar (конфликт PC 2025-03-01 14-05 3).gz"},
      {".gitignore", "PC", 1, ".gitignore (конфликт PC 2025-03-01 14-05)"},
      {"README", "PC", 1, "README (конфликт PC 2025-03-01 14-05)"},
      {"a.txt", "bad/name:with*chars?\x01", 1, "a (конфликт bad-name-with-chars-- 2025-03-01 14-05).txt"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(conflict_copy_name(c.file, "конфликт", c.computer, "2025-03-01 14-05", c.n), c.expected) << c.file;
}

class EditConflictTest : public platform::testing::CloudFilesTest {
 protected:
  void SetUp() override {
    CloudFilesTest::SetUp();
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // Must follow the time zone change above, since local_time converts through it.
    clock_.set_wall(local_time(2025, 3, 1, 14, 5));
    core::set_data_dir(temp_.path() / "data");
    core::set_active_account("default");
    forget_conflicts();
    core::clear_log();
    file_index_clear();
    local_edits_clear();
    (void)core::notice_board().install_notifier([](const std::string& title, const std::string& body) {
      std::lock_guard lock(notices().mutex);
      notices().shown.emplace_back(title, body);
    });
    ASSERT_TRUE(layer_->register_sync_root(root_info()));
    folder_ = root_ / "site" / "img";
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    forget_conflicts();
    CloudFilesTest::TearDown();
  }

  // A file that was in sync and that the user then edited.
  std::filesystem::path edited_file(const std::string& name, const std::string& mine = "my edit") {
    const auto path = folder_ / name;
    std::ofstream(path, std::ios::binary) << "service v1";
    // Id 7 is also the id in service_change and the key the tests use in the file index, so all
    // three speak of the same file.
    EXPECT_TRUE(layer_->convert_to_placeholder(path, identity_blob({"site", "img", name}, 7), CF_CONVERT_FLAG_MARK_IN_SYNC));
    // A plain write after the in-sync mark, as a user's program would make it. It moves the
    // content past the marked state, which is what turns the file into a local edit.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << mine;
    return path;
  }
  // The size 2048 fits none of the contents written in these tests, so finding it on the
  // placeholder proves that it came from this record and not from the disk.
  Change service_change(const std::string& name) {
    return Change{"e2", 7, "site", "img", name, name, 2048, "2025-02-28T10:00:00Z", false};
  }
  // service_digest stays empty, so the same-content check gives up at once and every call goes on
  // to make a copy. Deletions go to the real layer even when a relay stands in for cloud_files.
  EditConflictTools tools(CloudFiles* cloud_files = nullptr) {
    return EditConflictTools{cloud_files ? cloud_files : layer_.get(), layer_.get(), &clock_, [] { return "OFFICE-PC"; }};
  }
  ConflictList records() {
    ConflictList copy;
    with_conflicts([&](ConflictList& list) { copy = list; });
    return copy;
  }

  FakeClock clock_;
  std::filesystem::path folder_;
};

TEST_F(EditConflictTest, KeepsTheUsersCopyAndPutsTheServiceVersionBack) {
  const auto path = edited_file("Report.docx");
  // Starts the index at the older etag, time and size, so that the comparison further down can
  // tell an updated entry from one left alone.
  file_index_put(7, FileEntry{path, "site", "img", "Report.docx", "2025-01-01T00:00:00Z", "e1", 10});
  ASSERT_TRUE(handle_edit_conflict(tools(), root_, path, service_change("Report.docx")));

  const auto copy = folder_ / "Report (конфликт OFFICE-PC 2025-03-01 14-05).docx";
  EXPECT_EQ(content(copy), "my edit");
  auto info = layer_->get_placeholder_info(path);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->in_sync_state, CF_IN_SYNC_STATE_IN_SYNC);
  EXPECT_EQ(info->file_identity, identity_blob({"site", "img", "Report.docx"}, 7));
  auto shown = listed(path);
  ASSERT_TRUE(shown);
  EXPECT_TRUE(shown->file_attributes & FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS) << "the service's bytes come on opening";
  EXPECT_EQ(shown->file_size, 2048);
  // The etag travels from the change record to the placeholder, and later uploads are judged
  // against it.
  EXPECT_EQ(layer_->get_sync_state(path)->base_etag, "e2");
  // The copy is created with an ordinary open on the disk, so the layer holds no placeholder for
  // it.
  EXPECT_FALSE(layer_->get_placeholder_info(copy)) << "the copy is a plain file of the user's";

  const ConflictList recorded = records();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].path, path);
  EXPECT_EQ(recorded[0].copy, copy);
  // The record's time keeps its colon; the stamp in the file name uses a dash, as a colon is not
  // allowed there.
  EXPECT_EQ(recorded[0].time, "2025-03-01 14:05");
  EXPECT_FALSE(recorded[0].gone);
  EXPECT_EQ(file_index_get(7), (FileEntry{path, "site", "img", "Report.docx", "2025-02-28T10:00:00Z", "e2", 2048}));
  ASSERT_FALSE(core::log_entries().empty());
  EXPECT_EQ(core::log_entries().front().text,
            "Конфликт: site/img/Report.docx изменён и на сервере, и здесь. В папке версия с сервера, ваша сохранена как "
            "site/img/Report (конфликт OFFICE-PC 2025-03-01 14-05).docx");
  {
    std::lock_guard lock(notices().mutex);
    // Only the last notice is compared, as older ones may come before it.
    ASSERT_FALSE(notices().shown.empty());
    EXPECT_EQ(notices().shown.back().first, "Конфликт файла");
    EXPECT_EQ(notices().shown.back().second,
              "Report.docx изменён и на сервере, и на компьютере. Ваша версия сохранена как «Report (конфликт OFFICE-PC "
              "2025-03-01 14-05).docx».");
  }
}

TEST_F(EditConflictTest, ACopyIsNeverWrittenOverAndGetsTheNextCounter) {
  const auto path = edited_file("a.txt", "second edit");
  const auto first = folder_ / "a (конфликт OFFICE-PC 2025-03-01 14-05).txt";
  // Takes the name without a counter. The exclusive create then fails with EEXIST for n = 1 and
  // moves on to n = 2 instead of opening this file.
  std::ofstream(first, std::ios::binary) << "first conflict's copy";
  ASSERT_TRUE(handle_edit_conflict(tools(), root_, path, service_change("a.txt")));
  EXPECT_EQ(content(first), "first conflict's copy");
  EXPECT_EQ(content(folder_ / "a (конфликт OFFICE-PC 2025-03-01 14-05 2).txt"), "second edit");

  // The first call put the service's version back, so this write makes a new edit. The clock has
  // not moved, the stamp is the same, and names 1 and 2 are taken, which leaves 3.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "third edit";
  ASSERT_TRUE(handle_edit_conflict(tools(), root_, path, service_change("a.txt")));
  EXPECT_EQ(content(folder_ / "a (конфликт OFFICE-PC 2025-03-01 14-05 3).txt"), "third edit");
  const ConflictList recorded = records();
  // Two and not three: the first copy was written by the test itself and never recorded.
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[1].id, recorded[0].id + 1);
}

TEST_F(EditConflictTest, AWriteWhileTheServiceVersionGoesBackIsCopiedAgainNotLost) {
  const auto path = edited_file("a.txt", "edit 1");
  testing_relay::RelayCloudFiles relay(*layer_);
  int writes = 0;
  // Runs just before the in-sync mark, after the copy was taken. The first write moves the content
  // version, so the mark is refused, the copy is emptied and filled again, and the second attempt
  // passes because the hook no longer writes. The result is one copy with both edits, not two
  // copies.
  relay.before_mark_in_sync = [&] {
    if (writes++ == 0) std::ofstream(path, std::ios::binary | std::ios::app) << " and edit 2";
  };
  ASSERT_TRUE(handle_edit_conflict(tools(&relay), root_, path, service_change("a.txt")));
  EXPECT_EQ(content(folder_ / "a (конфликт OFFICE-PC 2025-03-01 14-05).txt"), "edit 1 and edit 2");
  EXPECT_EQ(layer_->get_placeholder_info(path)->in_sync_state, CF_IN_SYNC_STATE_IN_SYNC);
}

TEST_F(EditConflictTest, AnOpenFileKeepsTheUsersContentAndWaitsInLocalEdits) {
  const auto path = edited_file("a.txt");
  UserHooks user(*layer_, *layer_);
  ASSERT_TRUE(user.hold_open(path));
  // Succeeds although the file cannot go back: the user's version is already in the copy, and a
  // failed restore only puts the file into LOCAL_EDITS for a later try.
  ASSERT_TRUE(handle_edit_conflict(tools(), root_, path, service_change("a.txt")));
  EXPECT_EQ(content(path), "my edit");
  EXPECT_EQ(layer_->get_placeholder_info(path)->in_sync_state, CF_IN_SYNC_STATE_NOT_IN_SYNC)
      << "the user's content must not pass for the service's";
  EXPECT_EQ(local_edits_find(path), service_change("a.txt"));
  EXPECT_EQ(records().size(), 1u);
  EXPECT_NE(core::log_entries().front().text.find("закройте файл, чтобы вернуть версию с сервера"), std::string::npos);
}

// The file was open when the conflict was handled, so it waits in LOCAL_EDITS; the local pass
// then retries the restore. What the user wrote meanwhile must survive it.
TEST_F(EditConflictTest, AWaitingRestoreReplacesOnlyWhatTheCopyHolds) {
  struct Case {
    const char* file;
    const char* write_after_copy;  // nullptr: the user only closes the file
    std::vector<std::string> copies;
  };
  const Case cases[] = {
      {"closed-unchanged.txt", nullptr, {"my edit"}},
      {"written-again.txt", "my later edit", {"my edit", "my later edit"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto path = edited_file(c.file);
    {
      UserHooks user(*layer_, *layer_);
      ASSERT_TRUE(user.hold_open(path));
      ASSERT_TRUE(handle_edit_conflict(tools(), root_, path, service_change(c.file)));
      auto waiting = local_edits_copy();
      ASSERT_EQ(waiting.count(path), 1u);
      EXPECT_TRUE(waiting[path].copied_version) << "the version the copy holds is what the retry may replace";
      // The content version still matches, so this failure must be returned as it is, without
      // another copy. An extra one would show up in the list compared at the end.
      EXPECT_FALSE(restore_set_aside_edit(tools(), root_, path, waiting[path])) << "still open";
      EXPECT_EQ(content(path), "my edit");
      // Written while the entry still names the earlier version. The retry then finds a mismatch
      // and has to copy the new content before replacing it.
      if (c.write_after_copy) std::ofstream(path, std::ios::binary | std::ios::trunc) << c.write_after_copy;
    }
    // The hold ended with the block above, so the file can now be replaced. The entry still
    // carries the version of the first copy.
    const LocalEdit edit = local_edits_copy().at(path);
    ASSERT_TRUE(restore_set_aside_edit(tools(), root_, path, edit));
    EXPECT_EQ(layer_->get_placeholder_info(path)->in_sync_state, CF_IN_SYNC_STATE_IN_SYNC);
    EXPECT_EQ(layer_->get_sync_state(path)->base_etag, "e2");
    std::vector<std::string> copies;
    // The records pile up over both cases, so only those of this file are counted.
    for (const ConflictRec& rec : records())
      if (rec.path == path) copies.push_back(content(rec.copy));
    EXPECT_EQ(copies, c.copies) << "every version the user wrote is in a copy";
  }
}

TEST_F(EditConflictTest, AWaitingRestoreWithAnUnknownCopiedVersionCopiesFirst) {
  const auto path = edited_file("a.txt");
  // Without a copied version there is nothing to compare the file with, so the direct restore is
  // skipped and a new copy comes first, even if an older one already holds the same bytes.
  const LocalEdit edit{service_change("a.txt"), std::nullopt};
  ASSERT_TRUE(restore_set_aside_edit(tools(), root_, path, edit));
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(content(records()[0].copy), "my edit");
  EXPECT_EQ(layer_->get_placeholder_info(path)->in_sync_state, CF_IN_SYNC_STATE_IN_SYNC);
}

TEST_F(EditConflictTest, GoneFromTheServiceRemovesTheFileWithoutTrashingIt) {
  const auto path = edited_file("a.txt");
  file_index_put(7, FileEntry{path, "site", "img", "a.txt", {}, {}, 10});
  // Both flags are global. Lowering them first proves that this call raised them, and the exchange
  // calls below lower them again for later tests.
  CURSOR_RESET = false;
  WAKE = false;
  ASSERT_TRUE(handle_edit_conflict(tools(), root_, path, std::nullopt));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(content(folder_ / "a (конфликт OFFICE-PC 2025-03-01 14-05).txt"), "my edit");
  EXPECT_TRUE(records().at(0).gone);
  EXPECT_FALSE(file_index_get(7));
  EXPECT_TRUE(CURSOR_RESET.exchange(false));
  EXPECT_TRUE(WAKE.exchange(false));
  // The mark is set before the deletion, so that a report arriving during it already finds the
  // mark.
  EXPECT_TRUE(is_self_change(path)) << "the delete report must be taken for the program's own";
  EXPECT_EQ(core::log_entries().front().text,
            "site/img/a.txt удалён или перенесён на сервере, а здесь изменён. Ваша версия сохранена как "
            "site/img/a (конфликт OFFICE-PC 2025-03-01 14-05).txt");
}

TEST_F(EditConflictTest, GoneButTheRemovalFailsTakesTheMarkBack) {
  const auto path = edited_file("a.txt");
  UserHooks user(*layer_, *layer_);
  ASSERT_TRUE(user.hold_open(path));
  // The copy was made before the deletion failed, so the call still counts as handled; the failure
  // only reaches the log.
  ASSERT_TRUE(handle_edit_conflict(tools(), root_, path, std::nullopt));
  EXPECT_EQ(content(path), "my edit");
  // A mark left behind would make a later deletion by the user pass for the program's own. The
  // failure path clears it by asking is_self_change once.
  EXPECT_FALSE(is_self_change(path));
  EXPECT_NE(core::log_entries().front().text.find("старый файл убрать не удалось"), std::string::npos);
}

TEST_F(EditConflictTest, ACopyFailureChangesNothing) {
  // The copy's name grows past what a file name may hold.
  const std::string name = std::string(230, 'n') + ".txt";
  // The name itself takes 234 bytes and fits the usual limit of 255. The conflict part adds 46,
  // with two bytes for each Cyrillic letter, and the resulting 280 make the create fail with an
  // error other than EEXIST, which ends the search for a free name.
  const auto path = edited_file(name);
  auto result = handle_edit_conflict(tools(), root_, path, service_change(name));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message.rfind("не удалось сохранить вашу версию отдельной копией: ", 0), 0u)
      << result.error().message;
  EXPECT_EQ(content(path), "my edit");
  // The record, the notice and the log line all come after a complete copy, so a failed one leaves
  // none of them.
  EXPECT_TRUE(records().empty());
  EXPECT_TRUE(core::log_entries().empty());
  EXPECT_EQ(layer_->get_placeholder_info(path)->in_sync_state, CF_IN_SYNC_STATE_NOT_IN_SYNC);
}

// The client stopped between the service storing an upload and the mark that records it: the
// next start finds the file not in sync, its base still the other device's version, and the
// service at a version of its own. Only the content tells an edit from the service's own copy.
TEST_F(EditConflictTest, AFileHoldingTheServicesBytesIsMarkedInSyncInsteadOfCopied) {
  struct Case {
    const char* what;
    std::optional<std::string> service_bytes;  // none: the service gives no digest
    std::optional<std::string> digest_etag;
    bool write_during_check;  // the user writes while the digest is asked for
    bool conflict;
    const char* base_etag;  // after the call, when no conflict
  };
  // The digest's own etag wins, so the first case ends at "e3"; without one the change record's
  // "e2" is used. In the last case the hashes still agree, but the write moved the content
  // version, so the mark is refused and the file is handled as a conflict.
  const Case cases[] = {
      {"the same bytes", "my edit", "e3", false, false, "e3"},
      {"the same bytes, the service naming no version", "my edit", std::nullopt, false, false, "e2"},
      {"other bytes", "service v2", "e3", false, true, ""},
      {"no digest", std::nullopt, std::nullopt, false, true, ""},
      {"the same bytes, written again meanwhile", "my edit", "e3", true, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    core::clear_log();
    {
      std::lock_guard lock(notices().mutex);
      notices().shown.clear();
    }
    // Removes the previous case's copy, so the name without a counter is free again and its
    // existence speaks for this case alone.
    for (const auto& item : std::filesystem::directory_iterator(folder_)) std::filesystem::remove(item.path());
    const auto path = edited_file("site.css");
    ASSERT_TRUE(layer_->set_base_etag(path, "e1"));
    file_index_put(7, FileEntry{path, "site", "img", "site.css", "2025-01-01T00:00:00Z", "e1", 10});
    EditConflictTools with_digest = tools();
    with_digest.service_digest = [&](const Target& target) -> std::optional<ServiceDigest> {
      EXPECT_EQ(target, (Target{"site", "img", "site.css"}));
      // By now the file has been hashed and its content version read, so this write falls between
      // the check and the mark.
      if (c.write_during_check) std::ofstream(path, std::ios::binary | std::ios::app) << "!";
      if (!c.service_bytes) return std::nullopt;
      // Kept outside the synced folder, so that it is never taken for a file beside the edited
      // one.
      const auto file = temp_.path() / "service-copy";
      std::ofstream(file, std::ios::binary | std::ios::trunc) << *c.service_bytes;
      return ServiceDigest{sha256_of_file(file).value_or(""), c.digest_etag};
    };
    // The conflict records are not cleared between cases, so the check is on the growth, not the
    // total.
    const std::size_t recorded = records().size();
    ASSERT_TRUE(handle_edit_conflict(with_digest, root_, path, service_change("site.css")));

    EXPECT_EQ(records().size(), recorded + (c.conflict ? 1u : 0u));
    EXPECT_EQ(std::filesystem::exists(folder_ / "site (конфликт OFFICE-PC 2025-03-01 14-05).css"), c.conflict);
    if (c.conflict) continue;
    EXPECT_EQ(content(path), "my edit");
    EXPECT_EQ(layer_->get_placeholder_info(path)->in_sync_state, CF_IN_SYNC_STATE_IN_SYNC);
    EXPECT_EQ(layer_->get_sync_state(path)->base_etag, c.base_etag);
    // The index follows the change record and not the digest, so in the first case it says "e2"
    // while the placeholder's base is "e3".
    EXPECT_EQ(file_index_get(7)->etag, "e2") << "the next edit goes against the service's version";
    {
      std::lock_guard lock(notices().mutex);
      for (const auto& [title, body] : notices().shown) EXPECT_NE(title, "Конфликт файла");
    }
  }
}

}  // namespace
}  // namespace vt::sync
