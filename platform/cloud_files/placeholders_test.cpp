/*
 * Checks placeholders from several sides at once: the file as stat and ordinary reads show it, the
 * item as the layer's calls and listings report it, and the records that outlive a layer. A test
 * registers the sync root, makes placeholders directly or by converting plain files, and then
 * often changes the files with ordinary stream or POSIX calls that bypass the layer. The next call
 * into the layer has to notice such a change by itself. Refused operations are checked twice, by
 * their error code and by the content or identity that must be unchanged afterwards.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <utime.h>

#include <map>

#include "platform/cloud_files/test_provider.h"
#include "platform/cloud_files/user_hooks.h"

namespace vt::platform::testing {
namespace {

using PlaceholdersTest = CloudFilesTest;

TEST_F(PlaceholdersTest, DehydratedFileIsSparseAndItsStateLivesOutsideTheFolder) {
  register_and_connect();
  create_folder(root_, "site");
  create_file(root_ / "site", "big.bin", 8 << 20);

  struct stat st;
  ASSERT_EQ(::stat((root_ / "site" / "big.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 8 << 20);
  // st_blocks counts units of 512 bytes whatever the file system's block size, so this allows less
  // than 64 KiB of real storage for a file that shows 8 MiB.
  EXPECT_LT(st.st_blocks * 512, 64 * 1024) << "the data of a placeholder is not on the disk";
  // With no buffer, listxattr returns the size its list of names would need; 0 means the file
  // carries no extended attributes.
  EXPECT_EQ(::listxattr((root_ / "site" / "big.bin").c_str(), nullptr, 0), 0);

  // The walk sees hidden names too, so a state file kept anywhere inside the root would appear as
  // an extra entry.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root_))
    names.push_back(std::filesystem::relative(entry.path(), root_).string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"site", "site/big.bin"}));

  auto info = layer_->get_placeholder_info(root_ / "site" / "big.bin");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->in_sync_state, CF_IN_SYNC_STATE_IN_SYNC);
  EXPECT_EQ(info->pin_state, CF_PIN_STATE_UNSPECIFIED);
  EXPECT_EQ(info->file_identity, R"({"d":"site","f":"img","s":"a.png","i":7})");
  EXPECT_EQ(info->file_id, static_cast<std::int64_t>(st.st_ino));
  EXPECT_EQ(layer_->get_placeholder_info(root_ / "site")->file_identity, "dir:site");

  make_layer();  // the state survives the process
  EXPECT_EQ(layer_->get_placeholder_info(root_ / "site" / "big.bin")->file_identity, info->file_identity);
}

// Another process (the uninstaller) reads which items have records while the layer's owner runs,
// and writes nothing: not the folded snapshot, not the journal.
TEST_F(PlaceholdersTest, RecordedItemsAreReadWithoutWriting) {
  register_and_connect();
  create_folder(root_, "site");
  create_file(root_ / "site", "big.bin", 1 << 20);
  // A file without a record; it must be missing from the recorded items although it lies in the
  // same folder.
  std::ofstream(root_ / "site" / "plain.txt") << "mine";
  const auto state = temp_.path() / "state" / "placeholders";
  // Maps each file's name to its whole content, so a file added, removed or changed in a single
  // byte makes the two maps differ.
  auto files_of = [&] {
    std::map<std::string, std::string> files;
    for (const auto& item : std::filesystem::directory_iterator(state)) files[item.path().filename()] = content(item.path());
    return files;
  };
  const auto before = files_of();
  auto keys = recorded_items(temp_.path() / "state", root_);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"site", "site/big.bin"}));
  EXPECT_EQ(files_of(), before);
  // A folder that was never a sync root has no store, which gives an empty list.
  EXPECT_TRUE(recorded_items(temp_.path() / "state", temp_.path() / "elsewhere").empty());
}

TEST_F(PlaceholdersTest, CreationErrorsPerEntry) {
  ASSERT_TRUE(layer_->register_sync_root(root_info()));
  std::ofstream(root_ / "taken") << "x";
  PlaceholderCreateInfo entries[4];
  entries[0].relative_file_name = "taken";
  entries[1].relative_file_name = "fine";
  entries[2].relative_file_name = "huge-identity";
  // One byte more than the 4096 the Cloud Files API allows for an identity.
  entries[2].file_identity = std::string(4097, 'x');
  // An entry names a direct child of the base folder, so a name with a separator is refused.
  entries[3].relative_file_name = "a/b";
  // The call as a whole succeeds even though three of the four entries fail; each entry's outcome
  // is in its own `result`, and a caller that looks only at the status misses them.
  ASSERT_TRUE(layer_->create_placeholders(root_, entries, CF_CREATE_FLAG_NONE));
  EXPECT_EQ(entries[0].result, hresult_from_win32(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(entries[1].result, S_OK);
  EXPECT_EQ(entries[2].result, hresult_from_win32(ERROR_CLOUD_FILE_METADATA_TOO_LARGE));
  EXPECT_EQ(entries[3].result, E_INVALIDARG);
  EXPECT_EQ(content(root_ / "taken"), "x");
  // The refused entry must not leave a bare file behind, which would look like a user's own.
  EXPECT_FALSE(std::filesystem::exists(root_ / "huge-identity"));

  // A base folder outside the sync root is no matter of one entry, so here the call itself fails.
  PlaceholderCreateInfo outside;
  outside.relative_file_name = "x";
  EXPECT_EQ(code_of(layer_->create_placeholders(temp_.path(), {&outside, 1}, CF_CREATE_FLAG_NONE)),
            hresult_from_win32(ERROR_CLOUD_FILE_NOT_UNDER_SYNC_ROOT));
}

// One call makes many placeholders: entries that fail (a name given twice, one in the way) fail
// alone, the others carry their identity and base etag, and a layer started afresh over the
// same state knows every one of them.
TEST_F(PlaceholdersTest, ABatchOfPlaceholdersIsKeptWholeAcrossARestart) {
  ASSERT_TRUE(layer_->register_sync_root(root_info()));
  std::ofstream(root_ / "taken-7") << "mine";
  std::vector<PlaceholderCreateInfo> entries(40);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    entries[i].relative_file_name = "taken-" + std::to_string(i);
    // Entries 0 and 1 now share a name. The first one wins, and the second fails like any name
    // already taken.
    if (i == 0) entries[i].relative_file_name = "taken-1";  // given again below
    entries[i].file_identity = "id-" + std::to_string(i);
    entries[i].base_etag = "etag-" + std::to_string(i);
    entries[i].fs_metadata.file_size = static_cast<std::int64_t>((i + 1) % 3) * 1000;  // some empty, some cloud-only
    entries[i].flags = CF_PLACEHOLDER_CREATE_FLAG_MARK_IN_SYNC;
  }
  ASSERT_TRUE(layer_->create_placeholders(root_, entries, CF_CREATE_FLAG_NONE));
  EXPECT_EQ(entries[0].result, S_OK);
  EXPECT_EQ(entries[1].result, hresult_from_win32(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(entries[7].result, hresult_from_win32(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(content(root_ / "taken-7"), "mine");

  make_layer();  // a new process over the same state
  ASSERT_TRUE(layer_->register_sync_root(root_info()));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto path = root_ / entries[i].relative_file_name;
    // These two entries failed. The file "taken-1" does exist, but it carries the identity of
    // entry 0, and "taken-7" is still the plain file.
    if (i == 1 || i == 7) continue;
    auto info = layer_->get_placeholder_info(path);
    ASSERT_TRUE(info) << path;
    EXPECT_EQ(info->file_identity, "id-" + std::to_string(i)) << path;
    EXPECT_EQ(info->in_sync_state, CF_IN_SYNC_STATE_IN_SYNC) << path;
    auto state = layer_->get_sync_state(path);
    ASSERT_TRUE(state) << path;
    EXPECT_EQ(state->base_etag, "etag-" + std::to_string(i)) << path;
    auto shown = listed(path);
    ASSERT_TRUE(shown) << path;
    EXPECT_EQ(shown->file_size, entries[i].fs_metadata.file_size) << path;
    // An empty placeholder has nothing to bring, so it does not show the recall attribute: entry 2
    // has size (2 + 1) % 3 * 1000 = 0, while entry 0 has 1000 and shows it.
    EXPECT_EQ(bool(shown->file_attributes & FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS), entries[i].fs_metadata.file_size > 0)
        << path;
  }
  // Being in the way of an entry must not turn the user's file into a placeholder.
  EXPECT_EQ(code_of(layer_->get_placeholder_info(root_ / "taken-7")), hresult_from_win32(ERROR_NOT_A_CLOUD_FILE));
}

// A listing with the records gives for each item what the single calls give for it, changes
// that programs made included, and hides what a plain listing hides.
TEST_F(PlaceholdersTest, AListingWithRecordsAgreesWithTheSingleCalls) {
  ASSERT_TRUE(layer_->register_sync_root(root_info()));
  create_file(root_, "cloud.bin", 5000);
  create_file(root_, "edited.txt", 0);
  // Written behind the layer's back, without any call that would tell it.
  std::ofstream(root_ / "edited.txt") << "a program wrote this";
  std::filesystem::create_directory(root_ / "plain dir");
  std::ofstream(root_ / "plain.txt") << "mine";
  std::filesystem::create_symlink("cloud.bin", root_ / "link");
  ASSERT_TRUE(layer_->set_base_etag(root_ / "cloud.bin", "e-cloud"));

  // In this test the name `listed` is the whole listing and hides the fixture's helper that looks
  // up a single path.
  auto listed = layer_->list_placeholders(root_);
  ASSERT_TRUE(listed);
  // The qualified name calls the base class's version instead of the layer's own, so the two ways
  // of building a listing can be compared.
  auto by_default = layer_->CloudFiles::list_placeholders(root_);  // the listing and a call per item
  ASSERT_TRUE(by_default);
  // The two placeholders, the plain folder, the plain file and the link.
  ASSERT_EQ(listed->size(), 5u);
  ASSERT_EQ(by_default->size(), listed->size());
  // Items are paired by index, so both listings must also agree on their order.
  for (std::size_t i = 0; i < listed->size(); ++i) {
    const PlaceholderListing& item = (*listed)[i];
    const auto path = root_ / item.data.name;
    SCOPED_TRACE(item.data.name);
    EXPECT_EQ((*by_default)[i].data.name, item.data.name);
    EXPECT_EQ((*by_default)[i].is_placeholder, item.is_placeholder);
    EXPECT_EQ((*by_default)[i].file_identity, item.file_identity);
    EXPECT_EQ((*by_default)[i].in_sync, item.in_sync);
    EXPECT_EQ((*by_default)[i].state.content_version, item.state.content_version);
    EXPECT_EQ((*by_default)[i].state.base_etag, item.state.base_etag);
    auto info = layer_->get_placeholder_info(path);
    EXPECT_EQ(item.is_placeholder, bool(info));
    // An item without a record has no identity or state to compare; that it is marked so was
    // checked just above.
    if (!info) continue;
    EXPECT_EQ(item.file_identity, info->file_identity);
    EXPECT_EQ(item.in_sync, info->in_sync_state == CF_IN_SYNC_STATE_IN_SYNC);
    auto state = layer_->get_sync_state(path);
    ASSERT_TRUE(state);
    EXPECT_EQ(item.state.content_version, state->content_version);
    EXPECT_EQ(item.state.base_etag, state->base_etag);
  }
  // Returns a copy of the item called `name`, which must be in the listing, since the search
  // result is used without a check.
  auto named = [&](const std::string& name) {
    return *std::find_if(listed->begin(), listed->end(), [&](const auto& item) { return item.data.name == name; });
  };
  EXPECT_TRUE(named("cloud.bin").in_sync);
  EXPECT_EQ(named("cloud.bin").state.base_etag, "e-cloud");
  EXPECT_FALSE(named("edited.txt").in_sync);  // the program's write is noticed by the listing itself
  EXPECT_FALSE(named("link").is_placeholder);
  EXPECT_FALSE(named("plain.txt").is_placeholder);
}

TEST_F(PlaceholdersTest, PlainFilesAreNoPlaceholdersUntilConverted) {
  ASSERT_TRUE(layer_->register_sync_root(root_info()));
  std::ofstream(root_ / "mine.txt") << "hello";
  EXPECT_EQ(code_of(layer_->get_placeholder_info(root_ / "mine.txt")), hresult_from_win32(ERROR_NOT_A_CLOUD_FILE));
  // Updating is no way to adopt a file: even with an identity given, a plain file must be
  // converted first.
  EXPECT_EQ(code_of(layer_->update_placeholder(root_ / "mine.txt", std::nullopt, "id", CF_UPDATE_FLAG_MARK_IN_SYNC)),
            hresult_from_win32(ERROR_NOT_A_CLOUD_FILE));
  EXPECT_EQ(listed(root_ / "mine.txt")->file_attributes, FILE_ATTRIBUTE_NORMAL);

  ASSERT_TRUE(layer_->convert_to_placeholder(root_ / "mine.txt", std::string("blob"), CF_CONVERT_FLAG_MARK_IN_SYNC));
  auto info = layer_->get_placeholder_info(root_ / "mine.txt");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->file_identity, "blob");
  EXPECT_EQ(info->in_sync_state, CF_IN_SYNC_STATE_IN_SYNC);
  EXPECT_EQ(content(root_ / "mine.txt"), "hello");
  auto entry = listed(root_ / "mine.txt");
  // The exact value matters: a converted file keeps its data, so it shows the reparse point but
  // not the recall attribute.
  EXPECT_EQ(entry->file_attributes, FILE_ATTRIBUTE_REPARSE_POINT);
  // A cloud file's tag must not count as a name surrogate, the mark of links, or programs that
  // skip links would skip it as well.
  EXPECT_FALSE(IsReparseTagNameSurrogate(entry->reparse_tag));
}

// A program's ordinary change to a placeholder (content, mtime, or a new file put in its place)
// takes it out of sync, and verify-in-sync then refuses to touch it.
TEST_F(PlaceholdersTest, ChangedFilesAreNotInSyncAndVerifyChangesNothing) {
  ASSERT_TRUE(layer_->register_sync_root(root_info()));
  // Each `change` gets the path of an in-sync file holding "hello" and alters it as a program
  // would.
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> change;
  };
  const Case cases[] = {
      {"appended", [](const auto& p) { std::ofstream(p, std::ios::app) << "more"; }},
      {"same size", [](const auto& p) { std::fstream(p, std::ios::in | std::ios::out) << "HELLO"; }},
      {"touched", [](const auto& p) {
         // Sets access and modification time to 1000 seconds after the Unix epoch and leaves the
         // content alone.
         struct utimbuf times{1000, 1000};
         ::utime(p.c_str(), &times);
       }},
      {"same size, times put back", [](const auto& p) {
         // Size, inode and modification time all end up as they were. What remains to notice is
         // the change time, which utimensat cannot set back, or the content itself when the clock
         // is too coarse to show a difference.
         struct stat before;
         ::stat(p.c_str(), &before);
         // Opening for both reading and writing does not truncate, so five bytes are overwritten
         // in place and the inode stays.
         std::fstream(p, std::ios::in | std::ios::out) << "HELLO";
         struct timespec times[2] = {before.st_atim, before.st_mtim};
         ::utimensat(AT_FDCWD, p.c_str(), times, 0);
       }},
      {"replaced, same size and mtime", [](const auto& p) {
         // The new file is written beside the old one and renamed over it, as many editors save.
         // Size and modification time match, but the path now leads to another inode.
         const std::filesystem::path fresh = p.string() + ".new";
         std::ofstream(fresh) << "HELLO";
         std::filesystem::last_write_time(fresh, std::filesystem::last_write_time(p));
         std::filesystem::rename(fresh, p);
       }},
  };
  for (const auto& c : cases) {
    const auto path = root_ / c.name;
    std::ofstream(path) << "hello";
    ASSERT_TRUE(layer_->convert_to_placeholder(path, std::string("old"), CF_CONVERT_FLAG_MARK_IN_SYNC));
    ASSERT_EQ(layer_->get_placeholder_info(path)->in_sync_state, CF_IN_SYNC_STATE_IN_SYNC);
    c.change(path);
    // Taken after the program's change, since it is the changed content that the refused update
    // must preserve.
    const std::string before = content(path);
    EXPECT_EQ(layer_->get_placeholder_info(path)->in_sync_state, CF_IN_SYNC_STATE_NOT_IN_SYNC) << c.name;

    // The update asks for a new size, a new identity, the in-sync mark and the release of the data
    // all at once. Had any part been applied before the check, one of the comparisons below would
    // show it; losing the content would lose the user's edit.
    FsMetadata metadata;
    metadata.file_size = 3;
    auto verified = layer_->update_placeholder(path, metadata, std::string("new"),
                                               CF_UPDATE_FLAG_VERIFY_IN_SYNC | CF_UPDATE_FLAG_MARK_IN_SYNC |
                                                   CF_UPDATE_FLAG_DEHYDRATE);
    EXPECT_EQ(code_of(verified), hresult_from_win32(ERROR_CLOUD_FILE_NOT_IN_SYNC)) << c.name;
    auto info = layer_->get_placeholder_info(path);
    EXPECT_EQ(info->file_identity, "old") << c.name;
    EXPECT_EQ(info->in_sync_state, CF_IN_SYNC_STATE_NOT_IN_SYNC) << c.name;
    EXPECT_EQ(content(path), before) << c.name;
  }
}

TEST_F(PlaceholdersTest, DehydrateIsRefusedForPinnedAndOpenFiles) {
  ASSERT_TRUE(layer_->register_sync_root(root_info()));
  UserHooks user(*layer_, *layer_);
  for (const char* name : {"pinned", "open", "free"}) {
    std::ofstream(root_ / name) << "local data";
    ASSERT_TRUE(layer_->convert_to_placeholder(root_ / name, std::string("id"), CF_CONVERT_FLAG_MARK_IN_SYNC));
  }
  ASSERT_TRUE(user.always_keep_on_device(root_ / "pinned"));
  // The file counts as in use until the release near the end of the test.
  ASSERT_TRUE(user.hold_open(root_ / "open"));

  // Gives neither metadata nor identity, so the call asks only for the data to be freed, and only
  // if the file is still in sync.
  const auto dehydrate = [&](const char* name) {
    return layer_->update_placeholder(root_ / name, std::nullopt, std::nullopt,
                                      CF_UPDATE_FLAG_VERIFY_IN_SYNC | CF_UPDATE_FLAG_DEHYDRATE);
  };
  EXPECT_EQ(code_of(dehydrate("pinned")), hresult_from_win32(ERROR_CLOUD_FILE_PINNED));
  EXPECT_EQ(code_of(dehydrate("open")), hresult_from_win32(ERROR_CLOUD_FILE_IN_USE));
  EXPECT_EQ(content(root_ / "pinned"), "local data");
  EXPECT_EQ(content(root_ / "open"), "local data");
  // No recall attribute: the refused call left the data in place and the pin as it was.
  EXPECT_EQ(listed(root_ / "pinned")->file_attributes,
            FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_PINNED);

  ASSERT_TRUE(dehydrate("free"));
  struct stat st;
  ASSERT_EQ(::stat((root_ / "free").c_str(), &st), 0);
  // "local data" is 10 bytes long; freeing the data keeps the logical size.
  EXPECT_EQ(st.st_size, 10);
  // Nothing has brought the data back, so the freed range reads as zeros.
  EXPECT_EQ(content(root_ / "free"), std::string(10, '\0'));
  EXPECT_EQ(listed(root_ / "free")->file_attributes, FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS);
  // Freeing the data is no change of the content, so the layer must not take its own work on the
  // file for a program's edit.
  EXPECT_EQ(layer_->get_placeholder_info(root_ / "free")->in_sync_state, CF_IN_SYNC_STATE_IN_SYNC);

  user.release(root_ / "open");
  // The same call as the one refused above, which shows that the open handle was the only
  // obstacle.
  EXPECT_TRUE(dehydrate("open"));
}

TEST_F(PlaceholdersTest, UpdateRewritesSizeTimesAndIdentityOfADehydratedFile) {
  ASSERT_TRUE(layer_->register_sync_root(root_info()));
  std::ofstream(root_ / "edited") << "user version";
  // Converted without the in-sync mark, so the file counts as holding changes of the user's; an
  // update with verify would be refused.
  ASSERT_TRUE(layer_->convert_to_placeholder(root_ / "edited", std::string("v1"), CF_CONVERT_FLAG_NONE));
  FsMetadata metadata;
  metadata.file_size = 5000;
  // File times count units of 100 ns, 10,000,000 to the second, from an earlier epoch than Unix
  // time. The LL suffix makes the product 64 bits wide; 17,000,000,000,000,000 does not fit in 32.
  metadata.last_write_time = kFiletimeOfUnixEpoch + 10'000'000LL * 1'700'000'000;
  // Restoring the server's version: no verify, the cloud's copy wins.
  ASSERT_TRUE(layer_->update_placeholder(root_ / "edited", metadata, std::string("v2"),
                                         CF_UPDATE_FLAG_MARK_IN_SYNC | CF_UPDATE_FLAG_DEHYDRATE));
  auto entry = listed(root_ / "edited");
  EXPECT_EQ(entry->file_size, 5000);
  // Resizing the file on the disk sets its modification time to now, so the given time must hold
  // after that step.
  EXPECT_EQ(entry->last_write_time, metadata.last_write_time);
  EXPECT_TRUE(entry->file_attributes & FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS);
  auto info = layer_->get_placeholder_info(root_ / "edited");
  EXPECT_EQ(info->file_identity, "v2");
  EXPECT_EQ(info->in_sync_state, CF_IN_SYNC_STATE_IN_SYNC);

  // A hydrated file cannot change its size without giving up its data.
  std::ofstream(root_ / "kept") << "abc";
  ASSERT_TRUE(layer_->convert_to_placeholder(root_ / "kept", std::string("k"), CF_CONVERT_FLAG_MARK_IN_SYNC));
  // The metadata still says 5000 bytes while the file holds 3, and the call lacks the dehydrate
  // flag. Accepting it would leave a file marked as present whose size does not match its data.
  EXPECT_EQ(code_of(layer_->update_placeholder(root_ / "kept", metadata, std::nullopt, CF_UPDATE_FLAG_MARK_IN_SYNC)),
            hresult_from_win32(ERROR_CLOUD_FILE_INVALID_REQUEST));
  EXPECT_EQ(content(root_ / "kept"), "abc");
}

TEST_F(PlaceholdersTest, PinStatesOfFoldersReachTheirContents) {
  ASSERT_TRUE(layer_->register_sync_root(root_info()));
  create_folder(root_, "docs");
  create_file(root_ / "docs", "a.txt", 10);
  create_file(root_ / "docs", "b.txt", 10);
  UserHooks user(*layer_, *layer_);

  // Called on the folder only; the loop below checks that both files in it were pinned too.
  ASSERT_TRUE(user.always_keep_on_device(root_ / "docs"));
  for (const char* name : {"docs", "docs/a.txt", "docs/b.txt"})
    EXPECT_EQ(layer_->get_placeholder_info(root_ / name)->pin_state, CF_PIN_STATE_PINNED) << name;
  // Replaces the pin on the folder and its contents with the opposite state, so no file is left
  // pinned from before.
  ASSERT_TRUE(user.free_up_space(root_ / "docs"));
  EXPECT_TRUE(listed(root_ / "docs" / "a.txt")->file_attributes & FILE_ATTRIBUTE_UNPINNED);
  // The unspecified state clears both pin attributes, and a call on one file must leave its
  // neighbour alone, as the check of "b.txt" shows.
  ASSERT_TRUE(layer_->set_pin_state(root_ / "docs" / "a.txt", CF_PIN_STATE_UNSPECIFIED, CF_SET_PIN_FLAG_NONE));
  EXPECT_FALSE(listed(root_ / "docs" / "a.txt")->file_attributes & (FILE_ATTRIBUTE_PINNED | FILE_ATTRIBUTE_UNPINNED));
  EXPECT_TRUE(listed(root_ / "docs" / "b.txt")->file_attributes & FILE_ATTRIBUTE_UNPINNED);

  std::ofstream(root_ / "plain") << "x";
  // The pin state is part of a placeholder's record, and a plain file has none to keep it in.
  EXPECT_EQ(code_of(layer_->set_pin_state(root_ / "plain", CF_PIN_STATE_PINNED, CF_SET_PIN_FLAG_NONE)),
            hresult_from_win32(ERROR_NOT_A_CLOUD_FILE));
}

TEST_F(PlaceholdersTest, ListingShowsLinksAsNameSurrogatesAndNeverFollowsThem) {
  ASSERT_TRUE(layer_->register_sync_root(root_info()));
  create_folder(root_, "site");
  // The targets lie outside the sync root, so following a link anywhere below would touch files
  // the layer does not own.
  std::filesystem::create_directories(temp_.path() / "outside");
  std::ofstream(temp_.path() / "outside" / "secret") << "keep me";
  std::filesystem::create_directory_symlink(temp_.path() / "outside", root_ / "site" / "dirlink");
  std::filesystem::create_symlink(temp_.path() / "outside" / "secret", root_ / "site" / "filelink");
  std::ofstream(root_ / "site" / ".hidden") << "h";

  struct Case {
    const char* name;
    std::uint32_t attributes;
    std::uint32_t tag;
  };
  // Attributes are compared exactly. A link shows the symlink tag and nothing of its target beyond
  // whether that is a folder; a dot file shows as hidden and, being no placeholder, has no tag.
  const Case cases[] = {
      {"dirlink", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY, IO_REPARSE_TAG_SYMLINK},
      {"filelink", FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_SYMLINK},
      {".hidden", FILE_ATTRIBUTE_HIDDEN, 0},
  };
  for (const auto& c : cases) {
    auto entry = listed(root_ / "site" / c.name);
    ASSERT_TRUE(entry) << c.name;
    EXPECT_EQ(entry->file_attributes, c.attributes) << c.name;
    EXPECT_EQ(entry->reparse_tag, c.tag) << c.name;
  }
  // The link to a folder and the placeholder folder show the same attributes, reparse point and
  // directory. Only the tag tells them apart, so code that walks the tree must test the tag before
  // it descends.
  EXPECT_TRUE(IsReparseTagNameSurrogate(listed(root_ / "site" / "dirlink")->reparse_tag));
  auto folder = listed(root_ / "site");
  EXPECT_EQ(folder->file_attributes, FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_FALSE(IsReparseTagNameSurrogate(folder->reparse_tag));

  // Pinning a folder does not reach through a link, and deleting the folder removes the links,
  // not what they point at.
  UserHooks user(*layer_, *layer_);
  // The folder holds two links and a plain file, none of which can take a pin; they must not make
  // the call fail.
  ASSERT_TRUE(user.always_keep_on_device(root_ / "site"));
  // A link cannot become a placeholder: an identity given here would belong to the link's name
  // while the data lies elsewhere.
  EXPECT_EQ(code_of(layer_->convert_to_placeholder(root_ / "site" / "filelink", std::string("x"),
                                                   CF_CONVERT_FLAG_MARK_IN_SYNC)),
            hresult_from_win32(ERROR_CLOUD_FILE_INVALID_REQUEST));
  ASSERT_TRUE(user.delete_item(root_ / "site"));
  EXPECT_FALSE(std::filesystem::exists(root_ / "site"));
  EXPECT_EQ(content(temp_.path() / "outside" / "secret"), "keep me");
}

// A program's handle on a cloud-only file (the FUSE front's open) is its storage, opened while
// the file keeps no permissions on the disk; what it reads comes after make_available.
TEST_F(PlaceholdersTest, OpenStorageOpensACloudOnlyFileWithoutGivingItPermissions) {
  register_and_connect();
  create_file(root_, "cloud.bin", 4096);
  // The descriptor belongs to the caller, which closes it.
  auto fd = layer_->open_storage(root_ / "cloud.bin", O_RDWR);
  ASSERT_TRUE(fd) << fd.error().message;
  struct stat st;
  ASSERT_EQ(::fstat(*fd, &st), 0);
  EXPECT_EQ(st.st_size, 4096);
  // The mask takes in the set-id and sticky bits as well. The mode is read while the descriptor is
  // open, so permissions granted just for the time of the opening and left in place would show
  // here.
  EXPECT_EQ(st.st_mode & 07777, 0u);
  ::close(*fd);
  // A missing file below the root and a path outside it give different errors, so a caller can
  // tell a name that is gone from one that was never the layer's.
  EXPECT_EQ(code_of(layer_->open_storage(root_ / "missing.bin", O_RDONLY)), hresult_from_win32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(code_of(layer_->open_storage(temp_.path() / "elsewhere", O_RDONLY)),
            hresult_from_win32(ERROR_CLOUD_FILE_NOT_UNDER_SYNC_ROOT));
}

}  // namespace
}  // namespace vt::platform::testing
