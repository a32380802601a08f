/*
 * Checks name, time and size conversions with tables of inputs and expected results, then runs the
 * placeholder operations on a folder registered as a sync root. The usual path there is to write a
 * plain file, convert it, sometimes edit it through the layer, run one operation, and read size,
 * identity, pin or sync state back from the layer. The layer also logs its calls, which lets tests
 * check order and count, and can be told to fail. Re-mark threads use the layer by reference, so
 * they must end before the fixture takes it down.
 */
#include "desktop/sync/server_to_folder/placeholder_ops.h"

#include <gtest/gtest.h>

#include <fstream>
#include <system_error>

#include "desktop/sync/activities/format_size.h"
#include "desktop/sync/engine_parts/engine_testing.h"
#include "desktop/sync/tables/identity.h"
#include "desktop/upload/prepare_upload/clean_copies.h"
#include "desktop/upload/prepare_upload/prepare_upload.h"

namespace vt::sync {
namespace {

using platform::kFiletimeOfUnixEpoch;

// A slash and a NUL byte each become an underscore; an empty name, "." and ".." become a single
// one. Characters and names that only Windows refuses, such as a colon, a trailing dot or CON,
// stay as they are.
TEST(LocalSafeName, OnlyWhatLinuxCannotHoldChanges) {
  struct Case {
    std::string name, safe;
  };
  const std::string long_stem(300, 'a');
  std::string letters;
  for (int i = 0; i < 200; ++i) letters += "ж";
  // The limit counts bytes, not letters. With ".txt" taking 4 of 255 bytes, 251 remain for the
  // stem: 251 one-byte letters fit exactly, but two-byte letters stop at 250, since byte 251 would
  // be half a letter. The NUL case passes its length because a plain literal would end at the NUL.
  const Case cases[] = {
      {"Q&A: what? why*.txt", "Q&A: what? why*.txt"},
      {"<draft> notes|v2.txt", "<draft> notes|v2.txt"},
      {"meeting 12:30.txt", "meeting 12:30.txt"},
      {"trailing dot.", "trailing dot."},
      {"sp ", "sp "},
      {" lead", " lead"},
      {"a/b\\c\"d", "a_b\\c\"d"},
      {std::string("nul\0x", 5), "nul_x"},
      {"...", "..."},
      {".", "_"},
      {"..", "_"},
      {"", "_"},
      {"CON", "CON"},
      {"Отчёт за май.txt", "Отчёт за май.txt"},
      {long_stem + ".txt", std::string(251, 'a') + ".txt"},
      // Cut on a character boundary: 125 letters of two bytes and the extension.
      {letters + ".txt", letters.substr(0, 250) + ".txt"},
      {long_stem, std::string(255, 'a')},
  };
  for (const auto& c : cases) {
    const std::string safe = local_safe_name(c.name);
    EXPECT_EQ(safe, c.safe) << c.name;
    EXPECT_LE(safe.size(), kLongestLocalName) << c.name;
  }
}

TEST(LocalSafeName, ANameWithAnIdFitsTooWithItsExtensionKept) {
  // The suffix takes 9 bytes, so the 254-byte stem is cut to 246 and the id and extension stay
  // whole.
  const std::string stem(254, 'b');
  const std::string fitted = fit_name_length(stem, " (77).pdf");
  EXPECT_EQ(fitted.size(), kLongestLocalName);
  EXPECT_TRUE(fitted.ends_with("b (77).pdf")) << fitted;
}

TEST(ServerTime, ReadsRfc3339AndFallsBackToTheEpoch) {
  constexpr std::int64_t kSecond = 10'000'000;
  // File times count 100-nanosecond steps, ten million to a second, from 1601. Seven fraction
  // digits therefore fit exactly; further digits are cut, not rounded: .123456789 gives 1'234'567
  // steps, not 1'234'568.
  const std::int64_t noon_2024 = kFiletimeOfUnixEpoch + 1'718'884'800LL * kSecond;  // 2024-06-20T12:00:00Z
  struct Case {
    std::optional<std::string> text;
    std::int64_t filetime;
  };
  // An impossible date such as 30 February falls back to the epoch instead of rolling into March,
  // and so does a valid time with trailing text.
  const Case cases[] = {
      {std::nullopt, kFiletimeOfUnixEpoch},
      {"2024-06-20T12:00:00Z", noon_2024},
      {"2024-06-20t12:00:00z", noon_2024},
      {"2024-06-20 12:00:00Z", noon_2024},
      {"2024-06-20T15:00:00+03:00", noon_2024},
      {"2024-06-20T12:00:00", noon_2024},  // no offset: UTC
      {"2024-06-20T12:00:00.1234567", noon_2024 + 1'234'567},
      {"2024-06-20T12:00:00.123456789Z", noon_2024 + 1'234'567},
      {"1970-01-01T00:00:00Z", kFiletimeOfUnixEpoch},
      {"1601-01-01T00:00:00Z", 0},
      {"2024-02-30T00:00:00Z", kFiletimeOfUnixEpoch},
      {"yesterday", kFiletimeOfUnixEpoch},
      {"2024-06-20", kFiletimeOfUnixEpoch},
      {"2024-06-20T12:00:00Zjunk", kFiletimeOfUnixEpoch},
  };
  for (const auto& c : cases) EXPECT_EQ(server_time_to_filetime(c.text), c.filetime) << c.text.value_or("<none>");
}

TEST(FormatSize, UsesBase1024WithOneDecimal) {
  // The expected unit names are Russian, so the language has to be set before the first call.
  core::set_current_language("ru");
  struct Case {
    std::uint64_t bytes;
    std::string text;
  };
  // The unit is chosen before rounding: 1048575 bytes is just under 1024 KB and prints as 1024.0
  // KB, not 1.0 MB. 1280 bytes is exactly 1.25 KB and prints as 1.2. GB is the largest unit, so
  // even the greatest 64-bit size stays in it.
  const Case cases[] = {
      {0, "0 Б"},           {1023, "1023 Б"},           {1024, "1.0 КБ"},
      {1280, "1.2 КБ"},     {1536, "1.5 КБ"},           {1048575, "1024.0 КБ"},
      {1048576, "1.0 МБ"},  {1099511627776, "1024.0 ГБ"}, {UINT64_MAX, "17179869184.0 ГБ"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_size(c.bytes), c.text) << c.bytes;
}

class PlaceholderOps : public testing::EngineTest {
 protected:
  // The folder is created and registered before a test body runs, because placeholders are refused
  // outside a sync root. A failed registration is fatal here, so the body is then skipped.
  void SetUp() override {
    EngineTest::SetUp();
    std::filesystem::create_directories(sync_folder_);
    platform::SyncRootInfo info;
    info.id = "placeholder-ops-test";
    info.path = sync_folder_.string();
    ASSERT_TRUE(layer_->register_sync_root(info));
  }
  // The wait comes before the base teardown: a re-mark thread can still be sleeping when the test
  // body returns.
  void TearDown() override {
    wait_for_remark_threads();
    EngineTest::TearDown();
  }
  // Tests change the id to tell a newly written identity from the one the file started with.
  std::string blob(const std::string& name, std::int64_t id) { return identity_blob({"site", "", name}, id); }
  // A file with data on the disk, as after a download, in sync.
  std::filesystem::path hydrated(const std::string& name, const std::string& data) {
    const auto path = sync_folder_ / name;
    // The temporary stream closes at the end of this statement, so the data is on disk before the
    // conversion. The check below is non-fatal because a fatal one cannot be used in a function
    // that returns a value.
    std::ofstream(path) << data;
    EXPECT_TRUE(convert_to_cloud_placeholder(*layer_, path, blob(name, 1)));
    return path;
  }
};

TEST_F(PlaceholderOps, FoldersAreMadeOnceAndCarryTheirName) {
  auto made = create_folder_placeholders(*layer_, sync_folder_, "docs", kFiletimeOfUnixEpoch);
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(*made, sync_folder_ / "docs");
  EXPECT_EQ(layer_->get_placeholder_info(*made)->file_identity, "dir:docs");
  // Something already there is taken as it is, a plain folder too.
  std::filesystem::create_directories(sync_folder_ / "plain");
  for (const char* name : {"docs", "plain"}) {
    auto again = create_folder_placeholders(*layer_, sync_folder_, name, kFiletimeOfUnixEpoch);
    ASSERT_TRUE(again) << name;
    EXPECT_EQ(*again, sync_folder_ / name);
  }
  // A parent outside any sync root cannot hold a placeholder: the message names the folder.
  auto outside = create_folder_placeholders(*layer_, temp_.path() / "elsewhere", "x", kFiletimeOfUnixEpoch);
  // The error names the folder that was to be made, not just its parent.
  ASSERT_FALSE(outside);
  EXPECT_TRUE(outside.error().message.starts_with("папка " + (temp_.path() / "elsewhere" / "x").string() + ": "))
      << outside.error().message;
}

TEST_F(PlaceholderOps, APinnedFileIsUpdatedUnpinnedAndPinnedAgain) {
  const auto path = hydrated("a.txt", "12345");
  ASSERT_TRUE(layer_->set_pin_state(path, platform::CF_PIN_STATE_PINNED, platform::CF_SET_PIN_FLAG_NONE));
  // The log already holds the pin call made by the test itself; counting from here leaves it out.
  const auto before = layer_->calls().size();
  ASSERT_TRUE(update_placeholder_keep_pin(*layer_, path, 9, kFiletimeOfUnixEpoch, blob("a.txt", 2), Verify::On));
  std::vector<std::string> kinds;
  const auto calls = layer_->calls();
  for (auto i = before; i < calls.size(); ++i)
    if (calls[i].starts_with("set_pin_state") || calls[i].starts_with("update_placeholder"))
      kinds.push_back(calls[i].substr(0, calls[i].find(' ')));
  // The order matters as much as the calls: pin off, update, pin on.
  EXPECT_EQ(kinds, (std::vector<std::string>{"set_pin_state", "update_placeholder", "set_pin_state"}));
  EXPECT_EQ(layer_->get_placeholder_info(path)->pin_state, platform::CF_PIN_STATE_PINNED);
  // The size is now the service's 9, although the local data was 5 bytes long.
  EXPECT_EQ(layer_->get_file_attributes(path)->file_size, 9);
  EXPECT_EQ(layer_->get_placeholder_info(path)->file_identity, blob("a.txt", 2));

  // An unpinned file sees no pin-state call.
  const auto other = hydrated("b.txt", "xy");
  const auto count = layer_->calls().size();
  ASSERT_TRUE(update_placeholder_keep_pin(*layer_, other, 3, kFiletimeOfUnixEpoch, blob("b.txt", 3), Verify::On));
  for (auto i = count; i < layer_->calls().size(); ++i) EXPECT_FALSE(layer_->calls()[i].starts_with("set_pin_state"));
}

TEST_F(PlaceholderOps, AVerifiedUpdateNeverDropsAnEdit) {
  const auto path = hydrated("a.txt", "12345");
  // Writing through the layer takes the file out of sync, and that is what the verified update
  // refuses on.
  ASSERT_TRUE(layer_->write_file(path, 0, "edited"));
  EXPECT_FALSE(update_placeholder_keep_pin(*layer_, path, 9, kFiletimeOfUnixEpoch, blob("a.txt", 1), Verify::On));
  EXPECT_EQ(*layer_->read_file(path, 0, 6), "edited");
  // Putting the service version back is meant to replace it.
  Change change;
  change.id = 1;
  change.domain = "site";
  change.stored_name = "a.txt";
  change.name = "a.txt";
  change.size = 4;
  change.etag = "e2";
  ASSERT_TRUE(restore_server_version(*layer_, path, change));
  // The size comes from the change record, 4, and not from the 6-byte edit. The record's etag
  // becomes the base version, so the file now stands for that service version.
  EXPECT_EQ(layer_->get_file_attributes(path)->file_size, 4);
  EXPECT_EQ(layer_->get_sync_state(path)->base_etag, "e2");
  EXPECT_EQ(layer_->get_placeholder_info(path)->in_sync_state, platform::CF_IN_SYNC_STATE_IN_SYNC);
}

TEST_F(PlaceholderOps, TheReMarkWritesTheIdentityButMarksOnlyAnUnchangedFile) {
  struct Case {
    const char* name;
    bool edit_before_move;
    bool edit_after_move;
    bool in_sync_after;
  };
  const Case cases[] = {
      {"untouched.txt", false, false, true},
      {"edited-meanwhile.txt", false, true, false},
      {"edited-before.txt", true, false, false},
  };
  for (const auto& c : cases) {
    const auto path = hydrated(c.name, "12345");
    if (c.edit_before_move) ASSERT_TRUE(layer_->write_file(path, 0, "x"));
    // The basis has to be taken between the two possible edits. An earlier edit shows in it as not
    // in sync; a later one shows as a changed content version. Overwriting one byte leaves the
    // size at 5, so size alone would not reveal it.
    const RemarkBasis basis = remark_basis(*layer_, path);
    if (c.edit_after_move) ASSERT_TRUE(layer_->write_file(path, 0, "y"));
    remark_in_sync_once(*layer_, path, blob(c.name, 42), basis);
    auto info = layer_->get_placeholder_info(path);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->file_identity, blob(c.name, 42)) << c.name;
    // The identity is written in all three cases; only the in-sync mark depends on the basis.
    EXPECT_EQ(info->in_sync_state == platform::CF_IN_SYNC_STATE_IN_SYNC, c.in_sync_after) << c.name;
  }
}

TEST_F(PlaceholderOps, TheReMarkThreadTouchesTheFileTwiceAndEnds) {
  const auto path = hydrated("moved.txt", "12345");
  spawn_remark_in_sync(*layer_, path, blob("moved.txt", 7));
  // This sits through the real delays, and the log is complete only afterwards; counting earlier
  // would miss updates.
  wait_for_remark_threads();
  int updates = 0;
  // The whole log is counted, which works because the file was prepared by a conversion and not by
  // an update.
  for (const auto& call : layer_->calls())
    if (call == "update_placeholder " + path.string()) ++updates;
  EXPECT_EQ(updates, 2);
  EXPECT_EQ(layer_->get_placeholder_info(path)->file_identity, blob("moved.txt", 7));
}

// A system out of threads must not end the engine: the re-mark is done at once instead.
TEST_F(PlaceholderOps, AReMarkWhoseThreadCannotStartIsDoneAtOnce) {
  const auto path = hydrated("moved.txt", "12345");
  // This is the error std::thread itself throws when the system has no thread to give.
  set_remark_thread_starter([](std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  spawn_remark_in_sync(*layer_, path, blob("moved.txt", 7));
  // An empty starter brings std::thread back. The setting is not tied to the fixture, so it is
  // undone before later tests can meet it.
  set_remark_thread_starter(nullptr);
  wait_for_remark_threads();
  EXPECT_EQ(layer_->get_placeholder_info(path)->file_identity, blob("moved.txt", 7));
  EXPECT_EQ(layer_->get_placeholder_info(path)->in_sync_state, platform::CF_IN_SYNC_STATE_IN_SYNC);
}

TEST_F(PlaceholderOps, ConvertAndMarkReportTheirFailuresInTheirWords) {
  const auto path = sync_folder_ / "new.txt";
  std::ofstream(path) << "data";
  // The injected failure stays until it is cleared below; after that the same conversion succeeds
  // on the same file.
  layer_->inject_failure(platform::CloudOp::ConvertToPlaceholder, platform::E_INVALIDARG);
  auto converted = convert_to_cloud_placeholder(*layer_, path, blob("new.txt", 1));
  ASSERT_FALSE(converted);
  EXPECT_TRUE(convert_error_text(converted.error()).starts_with("файл загружен, но не стал облачным: "));
  layer_->clear_failure(platform::CloudOp::ConvertToPlaceholder);
  ASSERT_TRUE(convert_to_cloud_placeholder(*layer_, path, blob("new.txt", 1)));
  EXPECT_EQ(*layer_->read_file(path, 0, 4), "data");
  // Conversion left the file in sync, so an edit is needed for the mark to have something to
  // change. Unlike a re-mark, this direct call marks an edited file too.
  ASSERT_TRUE(layer_->write_file(path, 0, "D"));
  ASSERT_TRUE(mark_in_sync(*layer_, path));
  EXPECT_EQ(layer_->get_placeholder_info(path)->in_sync_state, platform::CF_IN_SYNC_STATE_IN_SYNC);
  layer_->inject_failure(platform::CloudOp::SetInSyncState, platform::E_INVALIDARG);
  auto marked = mark_in_sync(*layer_, path);
  ASSERT_FALSE(marked);
  EXPECT_TRUE(in_sync_error_text(marked.error()).starts_with("файл загружен, но не отмечен как синхронизированный: "));
}

TEST_F(PlaceholderOps, DroppingAPreparedUploadDeletesOnlyACopy) {
  const std::uint8_t bytes[] = {1, 2, 3};
  auto copy = upload::hold_clean_copy(temp_.path(), "copy.jpg", bytes);
  ASSERT_TRUE(copy) << copy.error().message;
  const auto own = temp_.path() / "own.jpg";
  std::ofstream(own) << "o";
  // The flag tells a cleaned copy from the user's own file, and it alone decides whether the drop
  // deletes: both files exist before the two calls.
  drop_temp_copy(upload::PreparedUpload(*copy, true));
  drop_temp_copy(upload::PreparedUpload(own, false));
  EXPECT_FALSE(std::filesystem::exists(*copy));
  EXPECT_TRUE(std::filesystem::exists(own));
}

}  // namespace
}  // namespace vt::sync
