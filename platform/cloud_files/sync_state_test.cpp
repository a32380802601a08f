// The content version, base etag and service-copy flag the layer keeps for the engine.
#include <fcntl.h>
#include <unistd.h>

#include <map>

#include "base/fake_clock.h"
#include "platform/cloud_files/test_provider.h"

namespace vt::platform::testing {
namespace {

using SyncStateTest = CloudFilesTest;

// Runs the local layer over real files and checks the bookkeeping it keeps beside each
// placeholder: content version, base etag, service-copy flag and last use. The tests change files
// both through the layer and behind its back, then ask the layer again and compare with what they
// read before. version_of reads the state afresh at each call; if that fails it records a test
// failure and gives 0, so the caller carries on. Tests about a restart build a second layer over
// the same state folder.
std::uint64_t version_of(LocalCloudFiles& layer, const std::filesystem::path& path) {
  auto state = layer.get_sync_state(path);
  EXPECT_TRUE(state) << path;
  return state ? state->content_version : 0;
}

// Every way a program changes the content raises the version; looking, pinning and marking do not.
TEST_F(SyncStateTest, EveryWriteTruncateAndReplaceRaisesTheVersion) {
  ASSERT_TRUE(layer_->register_sync_root(root_info()));
  const auto path = root_ / "doc.txt";
  std::ofstream(path) << "hello world";
  ASSERT_TRUE(layer_->convert_to_placeholder(path, std::string("id"), CF_CONVERT_FLAG_MARK_IN_SYNC));
  struct Case {
    const char* what;
    // The ASSERT macros return from the function around them, so each action is a void lambda: a
    // failed one ends only that action and the loop goes on to the next case.
    std::function<void()> act;
    bool changes;
  };
  // The cases share one file and build on each other, so their order matters. The text goes from
  // "hello world" to "Jello world", is cut to "Jello", replaced by "saved anew" and ends as "saved
  // anew!", which is checked after the loop.
  const Case cases[] = {
      {"listing", [&] { (void)layer_->list_directory(root_); }, false},
      {"pinning", [&] { (void)layer_->set_pin_state(path, CF_PIN_STATE_PINNED, CF_SET_PIN_FLAG_NONE); }, false},
      {"marking in sync", [&] { (void)layer_->set_in_sync_state(path, CF_IN_SYNC_STATE_IN_SYNC, CF_SET_IN_SYNC_FLAG_NONE); }, false},
      {"a write through the layer", [&] { ASSERT_TRUE(layer_->write_file(path, 0, "J")); }, true},
      {"a truncate through the layer",
       [&] {
         // The truncate goes straight to the file system, so the layer is told before it, with the
         // new length, and again once it is done.
         ASSERT_TRUE(layer_->prepare_for_write(path, 5));
         ASSERT_EQ(::truncate(path.c_str(), 5), 0);
         ASSERT_TRUE(layer_->content_written(path));
       },
       true},
      {"a safe-save over it",
       [&] {
         std::ofstream(root_ / ".doc.txt.tmp") << "saved anew";
         ASSERT_TRUE(layer_->replace_item(root_ / ".doc.txt.tmp", path));
       },
       true},
      {"a write by another program", [&] { std::ofstream(path, std::ios::app) << "!"; }, true},
  };
  for (const auto& c : cases) {
    // Read anew for each case, so a rise can only come from the action between the two reads. Only
    // growth is checked, not by how much.
    const std::uint64_t before = version_of(*layer_, path);
    c.act();
    EXPECT_EQ(version_of(*layer_, path) > before, c.changes) << c.what;
  }
  EXPECT_EQ(content(path), "saved anew!");
  auto info = layer_->get_placeholder_info(path);
  ASSERT_TRUE(info) << "the safe-save kept the placeholder";
  // The identity comes from the first conversion and the pin from the second case; both have to
  // outlast the replacement by a file that had neither.
  EXPECT_EQ(info->file_identity, "id");
  EXPECT_EQ(info->pin_state, CF_PIN_STATE_PINNED);
  EXPECT_FALSE(std::filesystem::exists(root_ / ".doc.txt.tmp"));
}

// The listing with states says of every item what asking for it alone says, and a file that
// another program changed since the last look shows as changed, not as the record remembers it.
TEST_F(SyncStateTest, AListingWithStatesAgreesWithAskingForEachItem) {
  ASSERT_TRUE(layer_->register_sync_root(root_info()));
  std::ofstream(root_ / "plain.txt") << "mine";
  std::ofstream(root_ / "synced.txt") << "in step";
  ASSERT_TRUE(layer_->convert_to_placeholder(root_ / "synced.txt", std::string("a"), CF_CONVERT_FLAG_MARK_IN_SYNC));
  std::ofstream(root_ / "edited.txt") << "before";
  ASSERT_TRUE(layer_->convert_to_placeholder(root_ / "edited.txt", std::string("b"), CF_CONVERT_FLAG_MARK_IN_SYNC));
  std::ofstream(root_ / "unsent.txt") << "new";
  ASSERT_TRUE(layer_->convert_to_placeholder(root_ / "unsent.txt", std::string("c"), CF_CONVERT_FLAG_NONE));
  create_file(root_, "cloud.bin", 4096);
  create_folder(root_, "album");
  // The link points at a placeholder that is in sync, yet it is expected to be listed as neither:
  // its own state counts, not its target's.
  std::filesystem::create_symlink(root_ / "synced.txt", root_ / "link.txt");
  ASSERT_TRUE(layer_->list_placeholders(root_));  // the layer has looked at everything once
  // This has to follow the first listing, so that what the layer remembers of the file is out of
  // date when the listings under test run.
  std::ofstream(root_ / "edited.txt", std::ios::app) << " and after";

  struct Want {
    bool in_sync;
    bool placeholder;
  };
  const std::map<std::string, Want> wanted = {
      {"plain.txt", {false, false}}, {"synced.txt", {true, true}}, {"edited.txt", {false, true}},
      {"unsent.txt", {false, true}}, {"cloud.bin", {true, true}},   {"album", {true, true}},
      {"link.txt", {false, false}},
  };
  auto layer_listing = layer_->list_placeholders(root_);
  // The qualified name calls the base class's version on the same object, so both implementations
  // are held to the same expectations.
  auto asked_listing = layer_->CloudFiles::list_placeholders(root_);
  ASSERT_TRUE(layer_listing && asked_listing);
  for (const auto* listing : {&*layer_listing, &*asked_listing}) {
    // Checked before the loop, because an empty or short listing would otherwise pass with fewer
    // comparisons.
    ASSERT_EQ(listing->size(), wanted.size());
    for (const PlaceholderListing& item : *listing) {
      const auto want = wanted.find(item.data.name);
      ASSERT_NE(want, wanted.end()) << item.data.name;
      EXPECT_EQ(item.in_sync, want->second.in_sync) << item.data.name;
      const auto state = layer_->get_sync_state(root_ / item.data.name);
      // The condition groups as (placeholder && state): an item that is no placeholder, such as
      // plain.txt or the link, must carry version 0.
      EXPECT_EQ(item.state.content_version, want->second.placeholder && state ? state->content_version : 0u)
          << item.data.name;
      auto alone = layer_->get_file_attributes(root_ / item.data.name);
      ASSERT_TRUE(alone) << item.data.name;
      EXPECT_EQ(item.data.file_attributes, alone->file_attributes) << item.data.name;
      EXPECT_EQ(item.data.file_size, alone->file_size) << item.data.name;
      EXPECT_EQ(item.data.last_write_time, alone->last_write_time) << item.data.name;
    }
  }
  // The loop only compares answers with each other, and two answers that both missed the append
  // would agree on the version. This checks the number itself.
  EXPECT_GT(version_of(*layer_, root_ / "edited.txt"), 1u);
}

// The version is taken before the second write, as an upload would do. "first" and "again" are
// both five bytes long, so the size alone cannot give the change away.
TEST_F(SyncStateTest, MarkingInSyncAtAVersionRefusesContentChangedSince) {
  ASSERT_TRUE(layer_->register_sync_root(root_info()));
  const auto path = root_ / "photo.png";
  std::ofstream(path) << "first";
  ASSERT_TRUE(layer_->convert_to_placeholder(path, std::string("id"), CF_CONVERT_FLAG_NONE));
  const std::uint64_t uploaded = version_of(*layer_, path);
  ASSERT_TRUE(layer_->write_file(path, 0, "again"));  // written while the upload ran

  EXPECT_EQ(code_of(layer_->mark_in_sync_at_version(path, uploaded, std::string("etag-1"))),
            hresult_from_win32(ERROR_CLOUD_FILE_NOT_IN_SYNC));
  // A refused mark must leave no trace: the file stays out of sync and "etag-1" is not kept.
  EXPECT_EQ(layer_->get_placeholder_info(path)->in_sync_state, CF_IN_SYNC_STATE_NOT_IN_SYNC);
  EXPECT_EQ(layer_->get_sync_state(path)->base_etag, "");

  // With the current version the same call succeeds, and sets the state and the etag together.
  ASSERT_TRUE(layer_->mark_in_sync_at_version(path, version_of(*layer_, path), std::string("etag-2")));
  EXPECT_EQ(layer_->get_placeholder_info(path)->in_sync_state, CF_IN_SYNC_STATE_IN_SYNC);
  EXPECT_EQ(layer_->get_sync_state(path)->base_etag, "etag-2");
}

TEST_F(SyncStateTest, EtagAndServiceCopyFlagOutliveTheProcessAndTravelWithTheFile) {
  register_and_connect();
  create_file(root_, "a.jpg", 10);
  ASSERT_TRUE(layer_->set_base_etag(root_ / "a.jpg", "\"v7\""));
  ASSERT_TRUE(layer_->set_service_copy_differs(root_ / "a.jpg", true));
  const std::uint64_t version = version_of(*layer_, root_ / "a.jpg");
  // A path that does not exist and a file that is no placeholder are told apart by their error
  // codes.
  EXPECT_EQ(code_of(layer_->set_base_etag(root_ / "nothing", "x")), hresult_from_win32(ERROR_FILE_NOT_FOUND));
  std::ofstream(root_ / "plain") << "x";
  EXPECT_EQ(code_of(layer_->get_sync_state(root_ / "plain")), hresult_from_win32(ERROR_NOT_A_CLOUD_FILE));

  // The move runs on a thread of its own because this thread has to take the rename notice and
  // answer it. Its result is collected only after the acknowledgement.
  auto moved = std::async(std::launch::async, [&] { return layer_->move_item(root_ / "a.jpg", root_ / "b.jpg"); });
  auto notice = provider_.next();
  ASSERT_TRUE(notice);
  ASSERT_TRUE(acknowledge(*notice, STATUS_SUCCESS));
  ASSERT_TRUE(moved.get());

  // The new layer uses the same state folder, so what it reports of b.jpg was kept outside the old
  // object. Nothing here connects the provider again.
  layer_.reset();
  make_layer();
  auto state = layer_->get_sync_state(root_ / "b.jpg");
  ASSERT_TRUE(state) << state.error().message;
  EXPECT_EQ(state->base_etag, "\"v7\"");
  EXPECT_TRUE(state->service_copy_differs);
  // A move changes the name and not the content, so the version must be the one read before it.
  EXPECT_EQ(state->content_version, version);
}

// The listing's access time shows the layer's own record of the last open or read, which holds
// where the file system keeps no access times and after the data was brought with old times.
TEST_F(SyncStateTest, AnOpenOrReadIsTheFilesLastUseAcrossARestart) {
  // Set far ahead of the real time, so that times the layer takes from this clock cannot be
  // mistaken for those the file system gave the new file.
  FakeClock clock(std::chrono::sys_days(std::chrono::year(2100) / 1 / 1));
  make_layer(std::chrono::seconds(10), &clock);
  ASSERT_TRUE(layer_->register_sync_root(root_info()));
  const auto path = root_ / "doc.txt";
  std::ofstream(path) << "hello";
  ASSERT_TRUE(layer_->convert_to_placeholder(path, std::string("id"), CF_CONVERT_FLAG_MARK_IN_SYNC));
  const FILETIME_COUNT before = listed(path)->last_access_time;
  const FILETIME_COUNT now = filetime_from_unix_ns(
      std::chrono::duration_cast<std::chrono::nanoseconds>(clock.wall_now().time_since_epoch()).count());
  // The later checks mean something only if the listed time starts out earlier than the fake
  // clock.
  ASSERT_LT(before, now);

  ASSERT_TRUE(layer_->read_file(path, 0, 5));
  EXPECT_EQ(listed(path)->last_access_time, now);
  clock.advance(std::chrono::hours(30));
  { auto held = layer_->open_file(path); ASSERT_TRUE(held); }
  // The handle is already closed here; the time of the open has to remain without any read.
  const FILETIME_COUNT opened = listed(path)->last_access_time;
  EXPECT_GT(opened, now);
  make_layer(std::chrono::seconds(10), &clock);
  EXPECT_EQ(listed(path)->last_access_time, opened) << "the record survives the layer";
}

}  // namespace
}  // namespace vt::platform::testing
