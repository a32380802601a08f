/*
 * Runs a FreeSpaceWorker over a folder on the disk and checks what it does with pin marks, file
 * ages and its stop signal. Each test builds placeholders with or without data, marks them through
 * the layer or UserHooks, calls pass(), then looks at the files, their pin states, the log and the
 * layer's list of calls. Time comes from a fake clock and sleeper, so waits of seconds or half an
 * hour are stepped exactly. The settings and the log are process-wide, so the fixture resets them
 * around the tests.
 */
#include "desktop/sync/local_changes/free_space.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <thread>

#include "base/fake_clock.h"
#include "desktop/core/log/log.h"
#include "desktop/sync/engine_parts/relay_cloud_files_testing.h"
#include "desktop/sync/tables/engine_flags.h"
#include "platform/cloud_files/test_provider.h"
#include "platform/cloud_files/user_hooks.h"

namespace vt::sync {
namespace {

using namespace platform;
using namespace std::chrono_literals;

// Tests about waiting or repeated listing run several passes on one worker object; the others take
// a fresh worker() for a single pass.
class FreeSpaceTest : public platform::testing::CloudFilesTest {
 protected:
  void SetUp() override {
    CloudFilesTest::SetUp();
    // The fake wall clock starts at the real time because age() works from the system clock and
    // writes real file times; the two must agree for "31 days old" to hold.
    clock_.set_wall(std::chrono::system_clock::now());
    core::clear_log();
    clear_recent_hydrations();
    // Zero days switches the age pass off, so a test that sets no number sees only the work done
    // for pin marks.
    FREE_AFTER_DAYS = 0;
    FREE_SPACE_RUN_NOW = false;
  }
  void TearDown() override {
    FREE_AFTER_DAYS = 0;
    CloudFilesTest::TearDown();
  }

  // An in-sync placeholder whose data is on the disk.
  std::filesystem::path downloaded(const std::filesystem::path& path, const std::string& data = "0123456789") {
    // The data is written before the file is marked in sync. The other way round, the write would
    // count as a program's change and clear the in-sync state.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << data;
    EXPECT_TRUE(layer_->convert_to_placeholder(path, std::string("id"), CF_CONVERT_FLAG_MARK_IN_SYNC)) << path;
    return path;
  }
  std::filesystem::path cloud_only(const std::filesystem::path& folder, const std::string& name, std::int64_t size = 10) {
    std::filesystem::create_directories(folder);
    create_file(folder, name, size);
    return folder / name;
  }
  // False also for a path that is not listed at all, so a test that must tell a freed file from a
  // lost one checks that it exists as well.
  bool has_data(const std::filesystem::path& path) {
    auto entry = listed(path);
    return entry && !(entry->file_attributes & FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS);
  }
  // EXCLUDED stands in for a path without placeholder info. No test here expects that state, so a
  // lost placeholder fails the comparison.
  CF_PIN_STATE pin_of(const std::filesystem::path& path) {
    auto info = layer_->get_placeholder_info(path);
    return info ? info->pin_state : CF_PIN_STATE_EXCLUDED;
  }
  // Both times of the file moved back by `age`, as the listing then shows them.
  void age(const std::filesystem::path& path, std::chrono::hours by, bool settled = true) {
    const auto when = std::chrono::system_clock::now() - by;
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
    // The same whole second goes into both slots, access time first and modification time second,
    // so neither makes the file look recently used.
    struct timespec times[2] = {{s, 0}, {s, 0}};
    // A fatal assertion in a helper ends only the helper; the calling test runs on with the
    // failure recorded.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    // The layer takes a new time for a program's change; an in-sync file that only aged is
    // marked again, as the engine does after it compares the content.
    if (settled) (void)layer_->set_in_sync_state(path, CF_IN_SYNC_STATE_IN_SYNC, 0);
  }
  // The layer serves both as the cloud-files side and as the file actions. A relay passed in
  // replaces only the first, so its hooks see the worker's requests while the files remain the
  // same. The worker gets the stop_ held at this moment, so a test that needs a new signal must
  // replace it before calling this.
  FreeSpaceWorker worker(CloudFiles* cloud_files = nullptr) {
    return FreeSpaceWorker(FreeSpaceTools{cloud_files ? cloud_files : layer_.get(), layer_.get(), &clock_, &sleeper_},
                           root_, stop_);
  }
  std::size_t updates_of(const std::filesystem::path& path) {
    const auto calls = layer_->calls();
    return std::count(calls.begin(), calls.end(), "update_placeholder " + path.string());
  }

  FakeClock clock_;
  // Built from clock_, so it has to be declared after it.
  FakeSleeper sleeper_{clock_};
  std::shared_ptr<StopSignal> stop_ = std::make_shared<StopSignal>();
};

// Collects candidates without acting on them, which shows how each mix of mark and data is
// classified.
TEST_F(FreeSpaceTest, CandidatesFollowOwnAndInheritedMarksAndFoldersComeAfterTheirContents) {
  ASSERT_TRUE(layer_->register_sync_root(root_info()));
  const auto keep = root_ / "site" / "keep";
  const auto free = root_ / "site" / "free";
  const auto k1 = cloud_only(keep, "k1");
  const auto k2 = downloaded(keep / "k2");
  const auto f1 = downloaded(free / "f1");
  const auto f2 = cloud_only(free, "f2");
  const auto plain = root_ / "site" / "plain.txt";
  std::ofstream(plain) << "x";
  const auto unpinned = downloaded(root_ / "site" / "unpinned");
  UserHooks user(*layer_, *layer_);
  // The folders become placeholders first so that a pin state can be recorded on them.
  ASSERT_TRUE(layer_->convert_to_placeholder(keep, std::string("dir"), CF_CONVERT_FLAG_MARK_IN_SYNC));
  ASSERT_TRUE(layer_->convert_to_placeholder(free, std::string("dir"), CF_CONVERT_FLAG_MARK_IN_SYNC));
  ASSERT_TRUE(user.always_keep_on_device(keep));
  ASSERT_TRUE(user.free_up_space(free));
  ASSERT_TRUE(user.free_up_space(unpinned));
  // Following this link would report f1 and f2 a second time under another path, and the count
  // below would exceed five.
  std::filesystem::create_directory_symlink(free, root_ / "site" / "link");

  std::vector<PinCandidate> found;
  collect_pin_candidates(*layer_, root_, 0, found);
  // k1 inherits the keep mark and has no data, so it is to be downloaded; k2 already has its data
  // and needs nothing. f1 has data to free, while f2 has none and only loses its mark. The folder
  // "free" gives up its own mark too, but "keep" stays pinned and yields no entry.
  const std::vector<PinCandidate> expected = {{PinAction::KeepLocal, k1},
                                              {PinAction::FreeSpace, f1},
                                              {PinAction::ClearPin, f2},
                                              {PinAction::ClearPin, free},
                                              {PinAction::FreeSpace, unpinned}};
  for (const auto& item : expected)
    EXPECT_NE(std::find(found.begin(), found.end(), item), found.end()) << item.path;
  // As each expected item was found above, an equal count rules out extras and duplicates.
  EXPECT_EQ(found.size(), expected.size()) << "nothing for k2, the plain file or through the link";
  auto at = [&](const PinCandidate& item) { return std::find(found.begin(), found.end(), item) - found.begin(); };
  // The folder's mark goes last: if a pass is cut short, the folder still carries it for the files
  // not yet handled.
  EXPECT_GT(at({PinAction::ClearPin, free}), at({PinAction::FreeSpace, f1}));
  EXPECT_GT(at({PinAction::ClearPin, free}), at({PinAction::ClearPin, f2}));
  (void)k2;
  (void)plain;
}

// One mark on the top folder has to reach a nested file and a file that never had data. After the
// pass no item keeps a mark, so later passes have nothing left to do here.
TEST_F(FreeSpaceTest, FreeUpSpaceFreesEachFileAndClearsEveryMark) {
  ASSERT_TRUE(layer_->register_sync_root(root_info()));
  const auto folder = root_ / "site" / "photos";
  const auto a = downloaded(folder / "a.jpg");
  const auto b = downloaded(folder / "sub" / "b.jpg");
  const auto c = cloud_only(folder, "c.jpg");
  ASSERT_TRUE(layer_->convert_to_placeholder(folder, std::string("dir"), CF_CONVERT_FLAG_MARK_IN_SYNC));
  ASSERT_TRUE(layer_->convert_to_placeholder(folder / "sub", std::string("dir"), CF_CONVERT_FLAG_MARK_IN_SYNC));
  UserHooks user(*layer_, *layer_);
  ASSERT_TRUE(user.free_up_space(folder));

  worker().pass();
  for (const auto& file : {a, b, c}) {
    EXPECT_FALSE(has_data(file)) << file;
    EXPECT_EQ(pin_of(file), CF_PIN_STATE_UNSPECIFIED) << file;
  }
  EXPECT_EQ(pin_of(folder), CF_PIN_STATE_UNSPECIFIED);
  EXPECT_EQ(pin_of(folder / "sub"), CF_PIN_STATE_UNSPECIFIED);
  EXPECT_TRUE(std::filesystem::exists(a)) << "the file stays in the folder";
}

TEST_F(FreeSpaceTest, KeepOnDeviceDownloadsEachCloudOnlyFileOnce) {
  register_and_connect();
  const auto folder = root_ / "site" / "docs";
  // The size of 5 matches the "hello" that the provider sends below.
  const auto a = cloud_only(folder, "a.txt", 5);
  ASSERT_TRUE(layer_->convert_to_placeholder(root_ / "site", std::string("dir"), CF_CONVERT_FLAG_MARK_IN_SYNC));
  ASSERT_TRUE(layer_->convert_to_placeholder(folder, std::string("dir"), CF_CONVERT_FLAG_MARK_IN_SYNC));
  UserHooks user(*layer_, *layer_);
  ASSERT_TRUE(user.always_keep_on_device(folder));

  // The pass waits for the download it asks for, so the answer must come from another thread. The
  // assertions inside end only this thread's function; the checks after the join show whether the
  // data arrived.
  std::thread service([&] {
    auto fetch = provider_.next();
    ASSERT_TRUE(fetch);
    ASSERT_EQ(fetch->type, CF_CALLBACK_TYPE_FETCH_DATA);
    ASSERT_TRUE(transfer(*fetch, 0, "hello"));
  });
  worker().pass();
  service.join();
  EXPECT_TRUE(has_data(a));
  EXPECT_EQ(content(a), "hello");
  // Unlike the mark to free space, the keep mark stays after it has been carried out.
  EXPECT_EQ(pin_of(a), CF_PIN_STATE_PINNED);
  EXPECT_EQ(pin_of(folder), CF_PIN_STATE_PINNED);
  EXPECT_TRUE(recent_hydrations().contains(a)) << "a download is a use";
  // A single file needs a single request; a second one would mean the same data was fetched twice.
  EXPECT_EQ(provider_.all().size(), 1u);
}

TEST_F(FreeSpaceTest, AFailedDownloadWarnsAndWaitsTwoMinutes) {
  ASSERT_TRUE(layer_->register_sync_root(root_info()));
  const auto a = cloud_only(root_ / "site" / "docs", "a.txt");
  ASSERT_TRUE(layer_->set_pin_state(a, CF_PIN_STATE_PINNED, CF_SET_PIN_FLAG_NONE));
  // The failure stays in force for later reads: this one call causes both the warning at 0 s and
  // the one at 120 s.
  layer_->inject_failure(CloudOp::ReadFile, hresult_from_win32(ERROR_ACCESS_DENIED));
  auto w = worker();
  auto warnings = [] {
    const auto log = core::log_entries();
    return std::count_if(log.begin(), log.end(), [](const auto& e) { return e.level == "warn"; });
  };
  w.pass();
  EXPECT_EQ(warnings(), 1);
  EXPECT_NE(core::log_entries().front().text.find("Не удалось сохранить на устройстве site/docs/a.txt"), std::string::npos);
  // The failed item is left alone at 119 s and tried again at exactly 120 s, which pins the limit
  // as inclusive.
  clock_.advance(119s);
  w.pass();
  EXPECT_EQ(warnings(), 1);
  clock_.advance(1s);
  w.pass();
  EXPECT_EQ(warnings(), 2);

  // Replaces the earlier failure. The 120 s step makes the item due again, so the missing warning
  // comes from the error code and not from the wait.
  layer_->inject_failure(CloudOp::ReadFile, hresult_from_win32(ERROR_BROKEN_PIPE));
  clock_.advance(120s);
  w.pass();
  w.pass();
  EXPECT_EQ(warnings(), 2) << "a broken pipe ends the item quietly, without a retry entry";
}

TEST_F(FreeSpaceTest, AnUnpinnedFileWithUnsyncedChangesIsKeptAndTriedEveryThirtySeconds) {
  ASSERT_TRUE(layer_->register_sync_root(root_info()));
  const auto a = downloaded(root_ / "site" / "a.txt");
  ASSERT_TRUE(layer_->set_pin_state(a, CF_PIN_STATE_UNPINNED, CF_SET_PIN_FLAG_NONE));
  // Appending after the in-sync mark leaves a change the service does not have yet; freeing the
  // file now would lose it.
  std::ofstream(a, std::ios::app) << " my change";
  auto w = worker();
  w.pass();
  EXPECT_TRUE(has_data(a));
  EXPECT_EQ(content(a), "0123456789 my change");
  EXPECT_EQ(pin_of(a), CF_PIN_STATE_UNPINNED) << "the mark stays until the file is freed";
  // Taken after pin_of(), which itself asks the layer for placeholder info, so only calls made by
  // the next pass are counted.
  const auto looks = layer_->calls().size();
  clock_.advance(29s);
  w.pass();
  const auto calls = layer_->calls();
  EXPECT_EQ(std::count(calls.begin() + static_cast<long>(looks), calls.end(), "get_placeholder_info " + a.string()), 0)
      << "not tried again before 30 s";
  // 29 s and 1 s make the 30 s after which the file is tried again.
  clock_.advance(1s);
  ASSERT_TRUE(layer_->set_in_sync_state(a, CF_IN_SYNC_STATE_IN_SYNC, 0));  // the upload finished
  w.pass();
  EXPECT_FALSE(has_data(a));
  EXPECT_EQ(pin_of(a), CF_PIN_STATE_UNSPECIFIED);
}

TEST_F(FreeSpaceTest, AnUnpinnedFileWithAnotherHardLinkKeepsItsDataAndIsToldOnce) {
  ASSERT_TRUE(layer_->register_sync_root(root_info()));
  const auto a = downloaded(root_ / "site" / "h1.txt");
  // Both names share one set of data, so dropping it through h1.txt would empty h2.txt as well.
  ASSERT_EQ(::link(a.c_str(), (root_ / "site" / "h2.txt").c_str()), 0);
  // The link changed the file's change time; its content is still what the service holds.
  ASSERT_TRUE(layer_->set_in_sync_state(a, CF_IN_SYNC_STATE_IN_SYNC, CF_SET_IN_SYNC_FLAG_NONE));
  ASSERT_TRUE(layer_->set_pin_state(a, CF_PIN_STATE_UNPINNED, CF_SET_PIN_FLAG_NONE));
  auto w = worker();
  // Steps of 31 s outlast the 30 s retry wait, so the passes at 31 s and 62 s are not quiet merely
  // because the file is not yet due.
  for (int i = 0; i < 3; ++i) {
    w.pass();
    clock_.advance(31s);
  }
  EXPECT_TRUE(has_data(a));
  EXPECT_EQ(content(root_ / "site" / "h2.txt"), "0123456789");
  std::vector<std::string> warnings;
  for (const auto& entry : core::log_entries())
    if (entry.level == "warn") warnings.push_back(entry.text);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("Место не освобождено: site/h1.txt: ")) << warnings[0];
}

// Each refused file breaks one condition and is otherwise ready to be freed; "fine" breaks none
// and shows that the setup allows freeing at all.
TEST_F(FreeSpaceTest, FreeingRefusesWhatTheServiceDoesNotHoldOrSomeoneHoldsOpen) {
  ASSERT_TRUE(layer_->register_sync_root(root_info()));
  const auto cleaned = downloaded(root_ / "site" / "cleaned.jpg");
  ASSERT_TRUE(layer_->set_service_copy_differs(cleaned, true));
  const auto open = downloaded(root_ / "site" / "open.txt");
  UserHooks user(*layer_, *layer_);
  ASSERT_TRUE(user.hold_open(open));
  const auto stale = downloaded(root_ / "site" / "stale.txt");
  std::ofstream(stale, std::ios::app) << "!";  // written after it was marked in sync
  const auto pinned = downloaded(root_ / "site" / "pinned.txt");
  ASSERT_TRUE(layer_->set_pin_state(pinned, CF_PIN_STATE_PINNED, CF_SET_PIN_FLAG_NONE));
  const auto plain = root_ / "site" / "plain.txt";
  std::ofstream(plain) << "plain";
  const auto fine = downloaded(root_ / "site" / "fine.txt");
  // A hard link shares the data: freeing one name would leave the other reading zeros, inside
  // the folder and outside it.
  const auto linked = downloaded(root_ / "site" / "linked.txt");
  const auto outside = root_.parent_path() / "outside-link.txt";
  ASSERT_EQ(::link(linked.c_str(), outside.c_str()), 0);
  // Making the link changed the file's change time. Marking it in sync again ensures that the
  // link, not a stale state, is the reason for the refusal.
  ASSERT_TRUE(layer_->set_in_sync_state(linked, CF_IN_SYNC_STATE_IN_SYNC, CF_SET_IN_SYNC_FLAG_NONE));

  struct Case {
    std::filesystem::path path;
    bool freed;
  };
  const Case cases[] = {{cleaned, false}, {open, false},   {stale, false}, {pinned, false},
                        {plain, false},   {linked, false}, {fine, true}};
  for (const auto& c : cases) {
    // Read before the attempt, so a refusal that still damaged the data shows up as a difference.
    const std::string before = content(c.path);
    EXPECT_EQ(bool(dehydrate_placeholder(*layer_, c.path)), c.freed) << c.path;
    EXPECT_EQ(has_data(c.path), !c.freed) << c.path;
    if (!c.freed) EXPECT_EQ(content(c.path), before) << c.path;
  }
  EXPECT_EQ(content(outside), "0123456789");

  // A write that lands between the worker's checks and its request is caught by the layer.
  const auto raced = downloaded(root_ / "site" / "raced.txt");
  testing_relay::RelayCloudFiles relay(*layer_);
  // Runs after the checks have passed and just before the update request reaches the layer, the
  // one moment those checks cannot cover.
  relay.before_update = [&](const std::filesystem::path& path) { std::ofstream(path, std::ios::app) << " late"; };
  EXPECT_FALSE(bool(dehydrate_placeholder(relay, raced)));
  EXPECT_EQ(content(raced), "0123456789 late");
}

// With 30 days set, old.txt alone meets every condition, and each other file fails one of them.
// None of these files has a mark to be freed, so the age pass is what frees old.txt.
TEST_F(FreeSpaceTest, TheAgePassFreesOnlySettledUnpinnedFilesUnusedForTheDays) {
  ASSERT_TRUE(layer_->register_sync_root(root_info()));
  // 2048 bytes make the "2.0 КБ" in the log line checked at the end.
  const auto old_file = downloaded(root_ / "site" / "a" / "old.txt", std::string(2048, 'o'));
  const auto fetched_lately = downloaded(root_ / "site" / "a" / "fetched.txt");
  const auto edited = downloaded(root_ / "site" / "a" / "edited.txt");
  const auto pinned = downloaded(root_ / "site" / "a" / "pinned.txt");
  const auto in_pinned = downloaded(root_ / "site" / "kept" / "inside.txt");
  // An empty file has no disk space to give back, so it is left as it is.
  const auto empty = downloaded(root_ / "site" / "a" / "empty.txt", "");
  const auto cleaned = downloaded(root_ / "site" / "a" / "cleaned.jpg");
  const auto open = downloaded(root_ / "site" / "a" / "open.txt");
  const auto recent = downloaded(root_ / "site" / "a" / "recent.txt");
  const auto opened_lately = downloaded(root_ / "site" / "a" / "opened.txt");
  ASSERT_TRUE(layer_->convert_to_placeholder(root_ / "site" / "kept", std::string("dir"), CF_CONVERT_FLAG_MARK_IN_SYNC));
  // inside.txt has no mark of its own and is protected only through this folder.
  ASSERT_TRUE(layer_->set_pin_state(root_ / "site" / "kept", CF_PIN_STATE_PINNED, CF_SET_PIN_FLAG_NONE));
  ASSERT_TRUE(layer_->set_pin_state(pinned, CF_PIN_STATE_PINNED, CF_SET_PIN_FLAG_NONE));
  ASSERT_TRUE(layer_->set_service_copy_differs(cleaned, true));
  for (const auto& path : {old_file, fetched_lately, edited, pinned, in_pinned, empty, cleaned, open, opened_lately})
    age(path, 31 * 24h);
  // Opened without a read that would move the file system's access time (as on a "noatime"
  // mount): the layer's own record of the open counts.
  ASSERT_TRUE(layer_->open_file(opened_lately));
  // 29 days is one short of the limit, while the files above are one past it.
  age(recent, 29 * 24h);
  // The append clears the in-sync state and renews the times. Ageing the file again without
  // settling it leaves an old file whose change is not uploaded, so only that state protects it.
  std::ofstream(edited, std::ios::app) << "!";
  age(edited, 31 * 24h, /*settled=*/false);
  // The file's own times say 31 days, but the noted download is 2 days old, and the later use
  // decides.
  note_recent_hydration(fetched_lately, filetime_from_unix_ns(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                            (clock_.wall_now() - 2 * 24h).time_since_epoch())
                                            .count()));
  UserHooks user(*layer_, *layer_);
  ASSERT_TRUE(user.hold_open(open));

  // Set only after everything is prepared, as it is what turns the age pass on.
  FREE_AFTER_DAYS = 30;
  worker().pass();
  EXPECT_FALSE(has_data(old_file));
  for (const auto& path : {fetched_lately, edited, pinned, in_pinned, empty, cleaned, open, recent, opened_lately})
    EXPECT_TRUE(has_data(path)) << path;
  EXPECT_EQ(content(edited), "0123456789!");
  const auto log = core::log_entries();
  // One entry in total: files passed over by age are not reported, unlike a marked file that
  // cannot be freed.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log.front().level, "info");
  EXPECT_EQ(log.front().text,
            "Освобождено место на диске: 1 шт., 2.0 КБ. Файлы остались в папке и скачаются при открытии.");
}

TEST_F(FreeSpaceTest, AgePassesRunAtTheFirstPassOnRequestAndEveryHalfHour) {
  ASSERT_TRUE(layer_->register_sync_root(root_info()));
  const auto a = downloaded(root_ / "site" / "a.txt");
  // The text must match in full, so listings of other folders do not count. One listing of "site"
  // stands for one walk over the tree.
  auto age_passes = [&] {
    const auto calls = layer_->calls();
    return std::count(calls.begin(), calls.end(), "list_directory " + (root_ / "site").string());
  };
  auto w = worker();
  FREE_SPACE_RUN_NOW = true;
  w.pass();
  // The first pass lists every folder once for the marks; later ones only what changed, until
  // the half hour is up.
  EXPECT_EQ(age_passes(), 1) << "0 days: no age pass, whatever the request says";
  EXPECT_TRUE(FREE_SPACE_RUN_NOW.load()) << "the request waits for a number of days";

  FREE_AFTER_DAYS = 7;
  w.pass();
  EXPECT_EQ(age_passes(), 2) << "the first pass with days set makes an age pass";
  EXPECT_FALSE(FREE_SPACE_RUN_NOW.load());
  // At 1799 s neither walk is due. One second later both are, which takes the count from 2 to 4.
  clock_.advance(1799s);
  w.pass();
  EXPECT_EQ(age_passes(), 2);
  clock_.advance(1s);
  w.pass();
  EXPECT_EQ(age_passes(), 4) << "the marks' walk and the age pass both list everything";
  // No time has passed, so the request brings only the age pass and the count rises by one.
  FREE_SPACE_RUN_NOW = true;
  w.pass();
  EXPECT_EQ(age_passes(), 5);
  // 4,000,000,000 days are about 3.5e23 ns, far beyond the 9.2e18 that a signed 64-bit count of
  // nanoseconds can hold, so a plain conversion would overflow.
  FREE_AFTER_DAYS = 4'000'000'000u;  // older than any clock: skipped, not a fault
  FREE_SPACE_RUN_NOW = true;
  w.pass();
  EXPECT_TRUE(has_data(a));
}

// An idle folder costs a look at its stamp per pass, not a listing: with a large folder the
// worker's passes two seconds apart were most of an idle client's work.
TEST_F(FreeSpaceTest, AQuietFolderIsListedAgainOnlyWhenSomethingInItChangesOrEveryHalfHour) {
  ASSERT_TRUE(layer_->register_sync_root(root_info()));
  const auto a = root_ / "site" / "a";
  const auto b = root_ / "site" / "b";
  downloaded(a / "x.txt");
  downloaded(b / "y.txt");
  const auto deep = downloaded(b / "c" / "z.txt");
  auto w = worker();
  // The first pass lists every folder; the checks below start from that known state.
  w.pass();
  auto listed_in_next_pass = [&] {
    const std::size_t before = layer_->calls().size();
    w.pass();
    const auto calls = layer_->calls();
    std::set<std::string> listed;
    // Only calls added by this pass are read. "list_directory " is 15 characters long, so
    // substr(15) leaves the bare path, and the set merges repeated listings of one folder.
    for (auto at = calls.begin() + static_cast<long>(before); at != calls.end(); ++at)
      if (at->starts_with("list_directory ")) listed.insert(at->substr(15));
    return listed;
  };
  using Listed = std::set<std::string>;
  EXPECT_EQ(listed_in_next_pass(), Listed{});

  // The new file changes b alone: neither its parent, nor its sibling a, nor the folder c inside
  // it is listed.
  std::ofstream(b / "new.txt") << "new";
  EXPECT_EQ(listed_in_next_pass(), Listed{b.string()}) << "a new item";
  EXPECT_EQ(listed_in_next_pass(), Listed{});

  UserHooks user(*layer_, *layer_);
  ASSERT_TRUE(user.free_up_space(deep));
  EXPECT_EQ(listed_in_next_pass(), Listed{(b / "c").string()}) << "the mark is acted on without a full walk";
  EXPECT_FALSE(has_data(deep));
  EXPECT_EQ(pin_of(deep), CF_PIN_STATE_UNSPECIFIED);
  EXPECT_EQ(listed_in_next_pass(), Listed{(b / "c").string()}) << "the cleared mark changed its folder";
  EXPECT_EQ(listed_in_next_pass(), Listed{});

  // The number of days is still zero, so this full listing comes from the walk for marks and not
  // from an age pass.
  clock_.advance(kAgePassInterval);
  EXPECT_EQ(listed_in_next_pass(), (Listed{root_.string(), (root_ / "site").string(), a.string(), b.string(),
                                           (b / "c").string()}));
  EXPECT_EQ(listed_in_next_pass(), Listed{});
}

// While nothing anywhere in the folder changes, a pass does not walk it at all: with 100,000
// files in a few hundred folders, a stamp per folder every two seconds was still most of an
// idle client's work. A change anywhere brings the walk back for that pass.
TEST_F(FreeSpaceTest, AnIdleFolderIsNotWalkedUntilSomethingInItChanges) {
  register_and_connect();
  const auto deep = root_ / "site" / "b" / "c";
  downloaded(root_ / "site" / "a" / "x.txt");
  const auto z = downloaded(deep / "z.txt");
  testing_relay::RelayCloudFiles relay(*layer_);
  // The relay counts the folder stamps taken through it, which measures a walk even when no folder
  // is listed.
  relay.pass_stamps = true;
  auto w = worker(&relay);
  w.pass();
  w.pass();
  auto stamps_in_next_pass = [&] {
    const std::size_t before = relay.folder_stamps_taken;
    // The counter runs on through the whole test, so each pass is measured as a difference.
    w.pass();
    return relay.folder_stamps_taken - before;
  };
  EXPECT_EQ(stamps_in_next_pass(), 0u);

  std::ofstream(deep / "new.txt") << "new";
  EXPECT_EQ(stamps_in_next_pass(), 5u) << "the root, site, a, b and b/c";
  EXPECT_EQ(stamps_in_next_pass(), 0u);

  // A mark set by the user reaches the worker at its next pass, though no file changed.
  UserHooks user(*layer_, *layer_);
  ASSERT_TRUE(user.free_up_space(z));
  // Only that a walk took place is checked; how many folders it looks at while acting on a mark is
  // left open.
  EXPECT_GT(stamps_in_next_pass(), 0u);
  EXPECT_FALSE(has_data(z));
  EXPECT_EQ(pin_of(z), CF_PIN_STATE_UNSPECIFIED);
  (void)stamps_in_next_pass();  // the worker's own changes are seen once
  EXPECT_EQ(stamps_in_next_pass(), 0u);

  clock_.advance(kAgePassInterval);
  EXPECT_EQ(stamps_in_next_pass(), 5u) << "the half-hourly walk over everything";
  EXPECT_EQ(stamps_in_next_pass(), 0u);
}

// A mark reaches the files below a folder through the folder; they are acted on when the mark
// changes above them and when a file arrives under it, though their own folder's items did not
// change in the first case.
TEST_F(FreeSpaceTest, AMarkOnAFolderReachesFilesBelowItThatArriveOrWereThereQuiet) {
  register_and_connect();
  const auto docs = root_ / "site" / "docs";
  const auto inner = docs / "inner";
  const auto old_file = cloud_only(inner, "old.txt", 3);
  ASSERT_TRUE(layer_->convert_to_placeholder(root_ / "site", std::string("dir"), CF_CONVERT_FLAG_MARK_IN_SYNC));
  ASSERT_TRUE(layer_->convert_to_placeholder(docs, std::string("dir"), CF_CONVERT_FLAG_MARK_IN_SYNC));
  auto w = worker();
  // Without a mark nothing may be fetched. These passes also bring the worker to rest, so what
  // follows is caused by the mark alone.
  w.pass();
  w.pass();
  EXPECT_TRUE(provider_.all().empty());

  auto fetch_answered = [&](const std::string& data) {
    // The text is copied into the thread because the parameter is gone once this helper returns;
    // the fixture is reached by reference and outlives the join.
    return std::thread([&, data] {
      auto fetch = provider_.next();
      ASSERT_TRUE(fetch);
      ASSERT_TRUE(transfer(*fetch, 0, data));
    });
  };
  // Only the folder's own record: the folder that holds it changes, the one below does not.
  ASSERT_TRUE(layer_->set_pin_state(docs, CF_PIN_STATE_PINNED, CF_SET_PIN_FLAG_NONE));
  std::thread service = fetch_answered("old");
  w.pass();
  service.join();
  EXPECT_TRUE(has_data(old_file));
  // Lets the worker see the changes of its own download before the next file arrives.
  w.pass();

  // The new file carries no mark and neither does "inner"; the pin comes from docs, two levels up.
  const auto arrived = cloud_only(inner, "arrived.txt", 3);
  // Assigning is allowed only because the earlier thread was joined; assigning over a running one
  // would end the program.
  service = fetch_answered("new");
  w.pass();
  service.join();
  EXPECT_TRUE(has_data(arrived));
  EXPECT_EQ(content(arrived), "new");
  EXPECT_EQ(provider_.all().size(), 2u);
}

TEST_F(FreeSpaceTest, TheWorkerEndsSoonAfterItsStopSignal) {
  ASSERT_TRUE(layer_->register_sync_root(root_info()));
  const auto a = downloaded(root_ / "site" / "a.txt");
  const auto b = downloaded(root_ / "site" / "b.txt");
  UserHooks user(*layer_, *layer_);
  ASSERT_TRUE(user.free_up_space(a));
  ASSERT_TRUE(user.free_up_space(b));

  // Between two candidates: the stop raised while the first is freed leaves the second alone.
  testing_relay::RelayCloudFiles relay(*layer_);
  // The signal is raised inside the first file's update, which still completes; the worker looks
  // at it before taking the next candidate.
  relay.before_update = [&](const std::filesystem::path&) { stop_->request_stop(); };
  worker(&relay).pass();
  // Which file comes first depends on the listing order, so the sum is checked and not a
  // particular name.
  EXPECT_EQ(has_data(a) + has_data(b), 1) << "exactly one of the two was freed";

  // In the loop: the passes stop at the sleep where the signal is raised.
  stop_ = std::make_shared<StopSignal>();
  sleeper_.on_sleep = [&](std::chrono::milliseconds) {
    // Raised at the third sleep, so run() must leave with exactly three sleeps recorded. A loop
    // that ignored the signal would hang here instead of failing.
    if (sleeper_.sleeps().size() == 3) stop_->request_stop();
  };
  worker().run();
  EXPECT_EQ(sleeper_.sleeps(), (std::vector<std::chrono::milliseconds>{2s, 2s, 2s}));
}

}  // namespace
}  // namespace vt::sync
